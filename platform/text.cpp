/*
 * Converts text between wide strings, UTF-16 and UTF-8. Wide text first becomes UTF-16 units
 * through PutUnits, which the UTF-8 decoder also uses for its output, while PutUtf8 does the
 * encoding. The two UTF converters clear their output first and let the Invalid mode decide what
 * happens to malformed input; after a failure the output holds what was converted before it.
 */
#include "text.h"

#include <cstdint>

namespace winport::detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void PutUnits(uint32_t c, std::u16string& out)
{
    if (c > 0x10FFFF) {
        out += kReplacement;
    } else if (c >= 0x10000) {
        // U+1F600 leaves 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give
        // 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        // A surrogate value passes unchanged, so wide text already in UTF-16 keeps its pairs and
        // kKeep can restore a lone one.
        out += static_cast<char16_t>(c);
    }
}

void PutUtf8(uint32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 splits into 3 and 0x29, giving the bytes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::u16string ToUnits(const wchar_t* text, size_t count)
{
    std::u16string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) PutUnits(static_cast<uint32_t>(text[i]), out);
    return out;
}

std::u16string ToUnits(const wchar_t* text)
{
    size_t count = 0;
    while (text[count] != 0) ++count;
    return ToUnits(text, count);
}

bool Utf16ToUtf8(std::u16string_view units, Invalid invalid, std::string& out)
{
    out.clear();
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (IsHigh(c) && i + 1 < units.size() && IsLow(units[i + 1])) {
            // Undoes the split in PutUnits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            if (invalid == Invalid::kFail) return false;
            if (invalid == Invalid::kReplace) c = kReplacement;
        }
        PutUtf8(c, out);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view bytes, Invalid invalid, std::u16string& out)
{
    out.clear();
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the second byte, which
        // rules out overlong forms, surrogates (unless kept) and > U+10FFFF.
        size_t length = 0;
        // For example, F4 90 would start 0x110000, so after F4 the second byte may not exceed
        // 0x8F.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED && invalid != Invalid::kKeep) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        size_t taken = 1;
        // A stray continuation byte or an impossible lead leaves length at 0 and fails here with
        // taken at 1, so the loop still advances.
        bool ok = length != 0;
        uint32_t c = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        while (ok && taken < length) {
            if (i + taken >= n) {
                ok = false;
                break;
            }
            const unsigned char next = s[i + taken];
            const bool inRange = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!inRange) {
                ok = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
            ++taken;
        }
        if (!ok) {
            if (invalid == Invalid::kFail) return false;
            out += kReplacement;
            // Skips only the bytes accepted so far; the offending one is read again as a new
            // start. E2 82 41 gives one U+FFFD and then "A".
            i += taken;
            continue;
        }
        PutUnits(c, out);
        i += length;
    }
    return true;
}

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    std::string out;
    // The result can be ignored because kReplace never makes the conversion return false.
    Utf16ToUtf8(ToUnits(text, length), Invalid::kReplace, out);
    return out;
}

}  // namespace winport::detail
