// The pipe client's one logging statement: "message(method)\n" to the
// debugger output. Building the line may throw (allocation); that is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "windows_api.h"

namespace DE {
namespace detail {

inline void AppendPart(std::wstring& line, const wchar_t* text) { line += text; }
inline void AppendPart(std::wstring& line, const std::wstring& text) { line += text; }

// Narrow parts are ASCII (log texts, compiler function names).
inline void AppendPart(std::wstring& line, std::string_view text)
{
    line.append(text.begin(), text.end());
}
inline void AppendPart(std::wstring& line, const char* text) { AppendPart(line, std::string_view(text)); }

template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
void AppendPart(std::wstring& line, T value)
{
    line += std::to_wstring(value);
}

}  // namespace detail

template <class Method, class... Parts>
void DebugLog(const Method& method, const Parts&... parts) noexcept
{
    try {
        std::wstring line;
        (detail::AppendPart(line, parts), ...);
        line += L'(';
        detail::AppendPart(line, method);
        line += L")\n";
        OutputDebugStringW(line.c_str());
    } catch (...) {
    }
}

}  // namespace DE
