// Windows only: the program's pipe admits the current user alone. (Windows
// also refuses a second server of the name, FILE_FLAG_FIRST_PIPE_INSTANCE;
// Wine makes it, so this checks the access list alone.)

#include "service/ServiceChannel.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kKey = "00c0ffee0000test";

std::wstring pipeName() {
    const std::string key = kKey;
    return L"\\\\.\\pipe\\Kestrana-" + std::wstring(key.begin(), key.end());
}

TEST(ServiceChannelWin, ThePipeAdmitsTheCurrentUserAlone) {
    TServiceChannel channel(kKey, [] {});

    const HANDLE pipe =
        CreateFileW(pipeName().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &access, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->AceCount, 1) << "one entry: the current user's";
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(access, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    CloseHandle(token);
    LocalFree(descriptor);
    CloseHandle(pipe);
}

} // namespace
