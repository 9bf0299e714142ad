#include <gtest/gtest.h>

#include <string>

#include "RegistryTestUtil.h"
#include "windows_api.h"

namespace {

TEST(Identity, UserNameIsDomainBackslashUserWithTheSizeProtocol)
{
    ULONG size = 0;
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_GT(size, 2u);
    std::wstring name(size, L'\0');
    // The call overwrites its size argument, so a copy keeps the first answer. For HOST\ann, size
    // is 9 and room comes back as 8.
    ULONG room = size;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, name.data(), &room));
    EXPECT_EQ(room, size - 1);  // the length, without the NUL
    name.resize(room);
    const size_t slash = name.find(L'\\');
    ASSERT_NE(slash, std::wstring::npos) << "no domain";
    EXPECT_GT(slash, 0u);
    EXPECT_LT(slash + 1, name.size());
}

TEST(Identity, AccountLookupGivesOneStableUserSid)
{
    WCHAR name[260] = {};
    ULONG nameSize = 260;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, name, &nameSize));
    DWORD sidSize = 4, domainSize = 1;
    BYTE sid[260] = {};
    WCHAR domain[260] = {};
    SID_NAME_USE use = SidTypeUnknown;
    EXPECT_FALSE(LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 8 bytes of header and five 4-byte parts (21, a, b, c, rid) give 8 + 5 * 4 = 28.
    EXPECT_EQ(sidSize, 28u);  // S-1-5-21-a-b-c-rid
    EXPECT_GT(domainSize, 1u);
    sidSize = sizeof sid;
    domainSize = 260;
    ASSERT_TRUE(LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeUser);
    EXPECT_EQ(std::wstring(name).substr(0, std::wstring(name).find(L'\\')), std::wstring(domain));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    const std::wstring sidText(text);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(sidText.rfind(L"S-1-5-21-", 0), 0u) << std::string(sidText.begin(), sidText.end());
    size_t dashes = 0;
    for (wchar_t c : sidText) dashes += c == L'-';
    EXPECT_EQ(dashes, 7u);
    EXPECT_EQ(tz6test::CurrentSid(), sidText);
}

TEST(Identity, UnknownAccountsAreNotMapped)
{
    BYTE sid[260];
    DWORD sidSize = sizeof sid;
    WCHAR domain[260];
    DWORD domainSize = 260;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameW(nullptr, L"no-such-user-tz6", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

}  // namespace
