// What the Windows executable carries for the shell: its version, which the
// file's properties show, and the program's icon as its first icon group,
// which the shell takes for the file. Read from kestrana.exe as a data file.

#include <gtest/gtest.h>

#include <windows.h>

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

TEST(ProgramResources, VersionIsKestrana11AndTheIconComesFirst) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(KESTRANA_PROGRAM, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << KESTRANA_PROGRAM;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(KESTRANA_PROGRAM, 0, size, info.data()));
    EXPECT_EQ(versionText(info, "ProductName"), "Kestrana");
    EXPECT_EQ(versionText(info, "ProductVersion"), "1.1");
    EXPECT_EQ(versionText(info, "FileVersion"), "1.1");
    EXPECT_EQ(versionText(info, "OriginalFilename"), "Kestrana.exe")
        << "the name the release ships";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 1)) << "1.1 as numbers";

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

} // namespace
