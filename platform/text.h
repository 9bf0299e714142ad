// Text conversion shared by the layer's own files on both platforms.
#pragma once

#include <cstddef>
#include <string>

namespace winport::detail {

// Converts a wide string of this platform (UTF-16 or UTF-32) to UTF-8;
// unpaired surrogates become U+FFFD.
std::string WideToUtf8(const wchar_t* text, size_t length);

}  // namespace winport::detail
