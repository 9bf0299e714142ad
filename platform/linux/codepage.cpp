/*
 * Converts between UTF-8 and wide text. Each call checks its arguments, converts the whole input
 * into a temporary string, and only then compares the size with the caller's buffer, so a failed
 * call leaves the buffer untouched. Failures go through Fail, which sets the last error and
 * returns 0. An output size of 0 asks for the size needed and writes nothing.
 */
#include <cstring>

#include "text.h"
#include "windows_api.h"

using winport::detail::Invalid;

namespace {

int Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

}  // namespace

int MultiByteToWideChar(unsigned codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int outCount)
{
    if (codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
    // An empty input is refused rather than converted to nothing, so callers have to handle a
    // length of 0 themselves.
    if (text == nullptr || bytes == 0 || bytes < -1 || outCount < 0 || (outCount > 0 && out == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // -1: the text and its NUL, which is converted and counted too.
    const size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
    std::u16string units;
    const Invalid invalid = (flags & MB_ERR_INVALID_CHARS) ? Invalid::kFail : Invalid::kReplace;
    if (!winport::detail::Utf8ToUtf16(std::string_view(text, length), invalid, units)) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    const int needed = static_cast<int>(units.size());
    if (outCount == 0) return needed;
    // The text "é" with bytes = -1 is 3 bytes with its NUL and needs 2 units; an outCount of 1
    // fails here.
    if (needed > outCount) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Copied unit by unit, since WCHAR may be wider than char16_t and a memcpy would then pack
    // units together.
    for (int i = 0; i < needed; ++i) out[i] = units[i];
    return needed;
}

int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR text, int count, LPSTR out, int outBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (codePage != CP_UTF8 || defaultChar != nullptr || usedDefaultChar != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
    if (text == nullptr || count == 0 || count < -1 || outBytes < 0 || (outBytes > 0 && out == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string units = count == -1 ? winport::detail::ToUnits(text) : winport::detail::ToUnits(text, count);
    // With -1 the terminator is part of the result and of the count, as in the other direction;
    // with an explicit count none is added.
    if (count == -1) units += u'\0';
    std::string bytes;
    const Invalid invalid = (flags & WC_ERR_INVALID_CHARS) ? Invalid::kFail : Invalid::kReplace;
    if (!winport::detail::Utf16ToUtf8(units, invalid, bytes)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    const int needed = static_cast<int>(bytes.size());
    if (outBytes == 0) return needed;
    if (needed > outBytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, bytes.data(), bytes.size());
    return needed;
}
