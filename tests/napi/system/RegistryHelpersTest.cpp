/*
 * Checks the registry helpers, the text conversions and the user SID lookup they rely on against a
 * real registry key. The fixture's own key is seeded with raw bytes, read back through the static
 * Registry calls, or written through them and inspected with the plain API. A Registry object is
 * then walked through a sequence of opens, where each successful one changes what the next
 * relative path means. Log output is captured where its wording matters or where expected errors
 * would clutter the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "napi/system/CurrentUser.h"
#include "napi/system/Registry.h"
#include "napi/system/TextConversion.h"
#include "platform/RegistryTestUtil.h"
#include "windows_api.h"

namespace {

using DE::Registry;

// What the addon's log statements wrote to standard output while `run` ran.
template <class Run>
std::string LogOf(Run run)
{
    // Google Test allows one stdout capture at a time, so `run` must not start another or call
    // LogOf itself.
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// The base supplies the test's key as the handle key_ and as path_, its path below
// HKEY_CURRENT_USER.
class RegistryHelpers : public tz6test::OwnKeyTest {
protected:
    // Stores the bytes as given, so a test can choose a type or leave out the terminator. A failed
    // assertion here leaves Seed but does not stop the calling test.
    void Seed(const wchar_t* name, DWORD type, const std::vector<BYTE>& data)
    {
        ASSERT_EQ(tz6test::SetValue(key_, name, type, data), ERROR_SUCCESS);
    }
};

TEST(TextConversion, RoundTripsAndCutsAtTheFirstNul)
{
    // The last two units form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which
    // is the four bytes F0 9F 98 80 in UTF-8.
    const wchar_t pair[] = {L'a', 0xE9, 0xD83D, 0xDE00, 0};  // UTF-16, as on Windows
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"a\xC3\xA9\xF0\x9F\x98\x80", pair},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
    }
    // The explicit length of 5 keeps the NUL and "cd" in the argument; without it the constructor
    // would stop at "ab" and the cut would go untested.
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(RegistryRoots, OnlyTheExactFiveNamesAreRoots)
{
    const std::pair<std::string, HKEY> roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& [name, key] : roots) {
        HKEY got = nullptr;
        EXPECT_EQ(LogOf([&] { got = Registry::GetRootKey(name); }), "") << name;
        EXPECT_EQ(got, key) << name;
    }
    // Matching is exact, so an abbreviation, lower case or a trailing space misses. The fallback
    // is HKEY_USERS with a warning, not a null key.
    for (const std::string name : {"HKCU", "hkey_current_user", "", "HKEY_USERS "}) {
        HKEY got = nullptr;
        const std::string log = LogOf([&] { got = Registry::GetRootKey(name); });
        EXPECT_EQ(got, HKEY_USERS) << name;
        EXPECT_NE(log.find("[WARN] - [TzOfficeSdk] Not support. (DE::Registry::GetRootKey["), std::string::npos) << log;
    }
}

TEST(RegistrySubKey, UnderUsersTheSidGoesInFrontWithoutASeparator)
{
    const std::wstring sid = tz6test::CurrentSid();
    ASSERT_FALSE(sid.empty());
    // The sub key is joined to the SID unchanged, so the caller's leading backslash is what
    // separates the two.
    EXPECT_EQ(BuildRegistrySubKey("HKEY_USERS", "\\Software\\Demo"), sid + L"\\Software\\Demo");
    EXPECT_EQ(BuildRegistrySubKey("HKEY_USERS", "Software\\Demo"), sid + L"Software\\Demo");
    EXPECT_EQ(BuildRegistrySubKey("HKEY_CURRENT_USER", "\\Software\\Demo"), L"\\Software\\Demo");
    EXPECT_EQ(BuildRegistrySubKey("HKCU", "Software"), L"Software");
    // The root name is compared with case, so this spelling gets no SID.
    EXPECT_EQ(BuildRegistrySubKey("hkey_users", "Software"), L"Software");
}

TEST(CurrentUser, TheSidIsTheProcessAccountsAndEachCallLooksItUp)
{
    std::wstring sid;
    const std::string log = LogOf([&] { sid = DE::GetCurrentUserSidStr(); });
    EXPECT_EQ(sid, tz6test::CurrentSid());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(sid.rfind(L"S-1-5-21-", 0), 0u);
    EXPECT_NE(log.find("GetCurrentUserSidStr GetUserName: "), std::string::npos) << log;
    EXPECT_NE(log.find("GetCurrentUserSidStr userSidstr=" + WideToUtf8(sid) + " (DE::GetCurrentUserSidStr["),
              std::string::npos)
        << log;
    // A second call logs the SID again, which shows that the lookup code runs each time.
    EXPECT_NE(LogOf([] { DE::GetCurrentUserSidStr(); }).find("userSidstr="), std::string::npos);
}

TEST_F(RegistryHelpers, ReadsTextAndDwordAsTheirTypesAllow)
{
    const DWORD all = 0xFFFFFFFFu;
    const uint64_t qword = 7;
    // The count is in wide characters and includes the terminator: 4 for "abc".
    Seed(L"sz", REG_SZ, tz6test::WideBytes(L"abc", 4));
    Seed(L"expand", REG_EXPAND_SZ, tz6test::WideBytes(L"%TEMP%\\x", 9));
    Seed(L"cut", REG_SZ, tz6test::WideBytes(L"ab\0cd", 6));
    // Three characters and no terminator: the reader must end the text by the stored size.
    Seed(L"bare", REG_SZ, tz6test::WideBytes(L"xyz", 3));
    Seed(L"dword", REG_DWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&all), reinterpret_cast<const BYTE*>(&all) + 4));
    Seed(L"qword", REG_QWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8));
    Seed(L"multi", REG_MULTI_SZ, tz6test::WideBytes(L"a\0b\0", 5));
    struct Case {
        const wchar_t* name;
        bool isText;
        const wchar_t* text;
        bool isDword;
    };
    // Text comes from REG_SZ and REG_EXPAND_SZ, the latter with %TEMP% left unexpanded. A number
    // comes from REG_DWORD alone, so the 8-byte value is refused, not truncated.
    const Case cases[] = {
        {L"sz", true, L"abc", false},        {L"expand", true, L"%TEMP%\\x", false},
        {L"cut", true, L"ab", false},        {L"bare", true, L"xyz", false},
        {L"dword", false, L"", true},        {L"qword", false, L"", false},
        {L"multi", false, L"", false},       {L"missing", false, L"", false},
    };
    // With and without the leading backslash, the path must lead to the same key.
    for (const std::wstring& path : {L"\\" + path_, path_}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(WideToUtf8(c.name));
            std::wstring text = L"untouched";
            EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, path, c.name, text), c.isText);
            if (c.isText) {
                EXPECT_EQ(text, c.text);
            }
            DWORD value = 0;
            EXPECT_EQ(Registry::ReadDword(HKEY_CURRENT_USER, path, c.name, value), c.isDword);
            if (c.isDword) {
                EXPECT_EQ(value, all);
            }
        }
    }
    std::wstring text = L"untouched";
    DWORD value = 5;
    // The capture only keeps the expected error lines out of the test output; the returned log is
    // dropped.
    LogOf([&] {
        EXPECT_FALSE(Registry::ReadString(HKEY_CURRENT_USER, path_ + L"\\missing", L"sz", text));
        EXPECT_FALSE(Registry::ReadDword(HKEY_CURRENT_USER, path_ + L"\\missing", L"dword", value));
    });
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(value, 5u);
}

TEST_F(RegistryHelpers, WritesCreateMissingKeysAndStoreTheTextWithItsNul)
{
    const std::wstring deeper = path_ + L"\\New\\Deeper";
    ASSERT_TRUE(Registry::WriteString(HKEY_CURRENT_USER, deeper, L"Name", L"abc"));
    ASSERT_TRUE(Registry::WriteString(HKEY_CURRENT_USER, L"\\" + deeper, L"Empty", L""));
    ASSERT_TRUE(Registry::WriteString(HKEY_CURRENT_USER, deeper, L"Cut", std::wstring(L"ab\0cd", 5)));
    ASSERT_TRUE(Registry::WriteDword(HKEY_CURRENT_USER, deeper, L"Mode", 3));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, deeper.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // Sizes in wide characters with the terminator: "abc" takes 3 + 1 = 4, and "ab\0cd" is cut at
    // its NUL and takes 2 + 1 = 3.
    const std::pair<const wchar_t*, DWORD> units[] = {{L"Name", 4}, {L"Empty", 1}, {L"Cut", 3}};
    for (const auto& [name, count] : units) {
        const auto read = tz6test::QueryValue(key, name);
        EXPECT_EQ(read.type, REG_SZ);
        EXPECT_EQ(read.data.size(), count * sizeof(WCHAR)) << WideToUtf8(name);
    }
    const auto mode = tz6test::QueryValue(key, L"Mode");
    EXPECT_EQ(mode.type, REG_DWORD);
    EXPECT_EQ(mode.data, (std::vector<BYTE>{3, 0, 0, 0}));
    RegCloseKey(key);
}

TEST_F(RegistryHelpers, PathsAreRelativeToTheOpenKeyUnlessTheyStartWithABackslash)
{
    Registry registry(HKEY_CURRENT_USER);
    // No key is open yet, so path_ counts from the root. Each successful open then becomes the
    // base for the next relative path, which is why "a" and "b" below end up nested.
    ASSERT_TRUE(registry.OpenOrCreate(path_));
    EXPECT_EQ(registry.LastError(), ERROR_SUCCESS);
    ASSERT_TRUE(registry.OpenOrCreate(L"a"));
    EXPECT_EQ(registry.OpenPath(), path_ + L"\\a");
    ASSERT_TRUE(registry.OpenOrCreate(L"b"));
    EXPECT_EQ(registry.OpenPath(), path_ + L"\\a\\b");
    EXPECT_TRUE(registry.KeyExists(L"\\" + path_ + L"\\a"));
    // The leading backslash returns to the root; without it the path would be looked up below a\b.
    ASSERT_TRUE(registry.OpenRead(L"\\" + path_ + L"\\a"));
    EXPECT_EQ(registry.OpenPath(), path_ + L"\\a");
    EXPECT_TRUE(registry.KeyExists(L"b"));
    const std::string log = LogOf([&] { EXPECT_FALSE(registry.KeyExists(L"missing")); });
    EXPECT_NE(log.find("[ERROR] - [TzOfficeSdk] GetKey RegOpenKeyEx failes (DE::Registry::GetKey["), std::string::npos)
        << log;
    EXPECT_FALSE(registry.OpenRead(L"missing"));
    EXPECT_EQ(registry.LastError(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(registry.OpenPath(), path_ + L"\\a");  // a failed open changes nothing
    // Creates both levels at once but, unlike OpenOrCreate, leaves the open key where it was.
    registry.CreateKey(L"c\\d");
    EXPECT_EQ(registry.LastError(), ERROR_SUCCESS);
    EXPECT_EQ(registry.OpenPath(), path_ + L"\\a");
    EXPECT_TRUE(registry.KeyExists(L"c\\d"));
    // The handle belongs to the caller, who has to close it separately from the registry object's
    // own key.
    HKEY key = registry.GetKey(L"");
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    registry.Close();
    EXPECT_EQ(registry.OpenKey(), nullptr);
    EXPECT_TRUE(registry.OpenPath().empty());
    // With no key open, a relative path starts at the root too.
    EXPECT_TRUE(registry.KeyExists(path_ + L"\\a\\b"));
}

}  // namespace
