// Text conversion shared by the layer's own files on both platforms.
// Wide text holds one UTF-16 unit per wchar_t (see winport/codepage.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace winport::detail {

// Converts a wide string of this platform to UTF-8 (its units as ToUnits
// reads them); unpaired surrogates become U+FFFD.
std::string WideToUtf8(const wchar_t* text, size_t length);

// The units of a wide text; a WCHAR above 0xFFFF becomes its surrogate pair
// and one above 0x10FFFF U+FFFD.
std::u16string ToUnits(const wchar_t* text, size_t count);
std::u16string ToUnits(const wchar_t* text);  // up to the NUL

enum class Invalid { kReplace, kFail, kKeep };

// UTF-8 from UTF-16. An unpaired surrogate becomes U+FFFD (kReplace), fails
// the call (kFail, false), or is kept as its 3-byte form (kKeep: lossless,
// for names that must come back as they went in).
bool Utf16ToUtf8(std::u16string_view units, Invalid invalid, std::string& out);
// UTF-16 from UTF-8. Each maximal invalid subsequence becomes one U+FFFD
// (kReplace) or fails the call (kFail); kKeep also accepts the 3-byte form
// of a surrogate.
bool Utf8ToUtf16(std::string_view bytes, Invalid invalid, std::u16string& out);

}  // namespace winport::detail
