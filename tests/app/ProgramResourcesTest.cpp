// What the Windows executable carries for the shell: its version, which the
// file's properties show, and the program's icon as its first icon group,
// which the shell takes for the file. Read from kestrana.exe as a data file.
// And its manifest, as the system reads it when it starts the program.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string versionText(const std::vector<char>& info, const std::string& name) {
    char* text = nullptr;
    UINT length = 0;
    const std::string path = "\\StringFileInfo\\040904E4\\" + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
        return "(none)";
    return std::string(text, length > 0 ? length - 1 : 0);
}

// "1.2.3.4" from the two halves of a version as the fixed part holds it.
std::string versionNumbers(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// The project's version with the numbers it leaves out as 0: "1.1" is "1.1.0.0".
std::string fourNumbers(std::string version) {
    while (std::count(version.begin(), version.end(), '.') < 3)
        version += ".0";
    return version;
}

TEST(ProgramResources, VersionIsTheProjectsAndTheIconComesFirst) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(KESTRANA_PROGRAM, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << KESTRANA_PROGRAM;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(KESTRANA_PROGRAM, 0, size, info.data()));
    EXPECT_EQ(versionText(info, "ProductName"), "Kestrana");
    EXPECT_EQ(versionText(info, "ProductVersion"), KESTRANA_VERSION);
    EXPECT_EQ(versionText(info, "FileVersion"), KESTRANA_VERSION);
    EXPECT_EQ(versionText(info, "OriginalFilename"), "Kestrana.exe")
        << "the name the release ships";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(versionNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS),
              fourNumbers(KESTRANA_VERSION));
    EXPECT_EQ(versionNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS),
              fourNumbers(KESTRANA_VERSION));

    HMODULE program = LoadLibraryExA(KESTRANA_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    std::string first;
    EnumResourceNamesA(
        program, MAKEINTRESOURCEA(14), // RT_GROUP_ICON
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) -> BOOL {
            *reinterpret_cast<std::string*>(found) = IS_INTRESOURCE(name) ? "#" : name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    FreeLibrary(program);
    EXPECT_EQ(first, "KESTRANA");
}

// The manifest resource that the system reads as it starts a program: the
// loader makes the program's activation context from it (a manifest that it
// cannot read stops the program from starting), and the settings it declares.
TEST(ProgramResources, TheManifestAsksForThemedControlsEachMonitorsScaleAndTodaysSystems) {
    const std::wstring program(KESTRANA_PROGRAM, KESTRANA_PROGRAM + sizeof KESTRANA_PROGRAM - 1);
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1); // CREATEPROCESS_MANIFEST_RESOURCE_ID
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE)
        << "no manifest the system takes, error " << GetLastError();
    ReleaseActCtx(context);

    HMODULE module = LoadLibraryExA(KESTRANA_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, found))),
                           SizeofResource(module, found));
    FreeLibrary(module);
    for (const char* expected : {
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // Windows 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // Windows 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // Windows 10 and 11
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

} // namespace
