/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, including how they report
 * failure. The table tests follow the usual two-step use: a first call without an output buffer
 * asks for the size, and a second call with exactly that size converts. Cases that expect an error
 * stop after the first call, since the size query already validates the input. The remaining tests
 * cover the length argument and bad arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_api.h"

namespace {

// Copies unit by unit into char16_t, so the result compares with u"" literals whatever type WCHAR
// is.
std::u16string Units(const WCHAR* text, int count)
{
    std::u16string units;
    for (int i = 0; i < count; ++i) units += static_cast<char16_t>(text[i]);
    return units;
}

struct ToWideCase {
    const char* what;
    std::string utf8;
    DWORD flags;
    std::u16string units;  // expected, or empty for a failure
    DWORD error;
};

TEST(CodePage, Utf8ToUtf16)
{
    // A lone lead byte such as "\xC3" turns into one U+FFFD by default, but with
    // MB_ERR_INVALID_CHARS the same input makes the whole call fail.
    const ToWideCase cases[] = {
        {"ascii", "abc", 0, u"abc", 0},
        {"two-byte", "\xC3\xA9", 0, u"\u00e9", 0},
        {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", 0, u"\xD83D\xDE00", 0},
        {"embedded NUL with a length", std::string("a\0b", 3), 0, std::u16string(u"a\0b", 3), 0},
        {"cut sequence is replaced", "a\xC3", 0, u"a\xFFFD", 0},
        {"cut sequence fails when asked", "a\xC3", MB_ERR_INVALID_CHARS, u"", ERROR_NO_UNICODE_TRANSLATION},
        {"stray continuation byte", "\x80x", 0, u"\xFFFDx", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int bytes = static_cast<int>(c.utf8.size());
        // Clears the thread's last error, so a leftover code from an earlier case cannot satisfy
        // the check below.
        SetLastError(0);
        // With an explicit length no terminator is added or counted: "abc" needs 3 units, and
        // "a\0b" also needs 3 because the NUL is ordinary data.
        const int needed = MultiByteToWideChar(CP_UTF8, c.flags, c.utf8.data(), bytes, nullptr, 0);
        if (c.units.empty()) {
            EXPECT_EQ(needed, 0);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_EQ(needed, static_cast<int>(c.units.size()));
        std::vector<WCHAR> out(needed);
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.utf8.data(), bytes, out.data(), needed), needed);
        EXPECT_EQ(Units(out.data(), needed), c.units);
    }
}

TEST(CodePage, Utf16ToUtf8)
{
    struct Case {
        const char* what;
        std::wstring wide;
        DWORD flags;
        std::string utf8;
        DWORD error;
    };
    // U+1F600 is given both as two surrogate units and as a wide literal, which is a single unit
    // where wchar_t has 32 bits. Both must give the same four bytes.
    const Case cases[] = {
        {"ascii", L"abc", 0, "abc", 0},
        {"two-byte", L"\u00e9", 0, "\xC3\xA9", 0},
        {"surrogate pair", {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, 0, "\xF0\x9F\x98\x80", 0},
        {"wide literal outside the BMP", L"\U0001F600", 0, "\xF0\x9F\x98\x80", 0},
        {"lone surrogate is replaced", {L'a', static_cast<wchar_t>(0xD800)}, 0, "a\xEF\xBF\xBD", 0},
        {"lone surrogate fails when asked", {static_cast<wchar_t>(0xDC00)}, WC_ERR_INVALID_CHARS, "",
         ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int count = static_cast<int>(c.wide.size());
        SetLastError(0);
        const int needed = WideCharToMultiByte(CP_UTF8, c.flags, c.wide.data(), count, nullptr, 0, nullptr, nullptr);
        if (c.utf8.empty()) {
            EXPECT_EQ(needed, 0);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_EQ(needed, static_cast<int>(c.utf8.size()));
        std::string out(needed, '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, c.wide.data(), count, out.data(), needed, nullptr, nullptr),
                  needed);
        EXPECT_EQ(out, c.utf8);
        SetLastError(0);
        // One byte less than needed must give 0 and an error, not a shortened count.
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, c.wide.data(), count, out.data(), needed - 1, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

TEST(CodePage, MinusOneCountsTheNulAndStopsThere)
{
    const char text[] = "ab\0cd";
    // A length of -1 means up to the first NUL, which is counted: 'a', 'b' and NUL make 3,
    // although the array goes on with "cd".
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 3);
    WCHAR wide[3];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 3), 3);
    EXPECT_EQ(wide[2], 0);
    const wchar_t back[] = L"ab\0cd";
    char out[3];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, back, -1, out, 3, nullptr, nullptr), 3);
    // Both strings are built with a length of 3, so the copied terminator is compared too.
    EXPECT_EQ(std::string(out, 3), std::string("ab\0", 3));
}

TEST(CodePage, RefusesBadArguments)
{
    WCHAR wide[4];
    char narrow[4];
    // A source length of 0 is an error, whereas an output size of 0 is a size query.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Three units are needed and the call is told of two, although the array holds four.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 0, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
