/*
 * Converts in two passes: the first call asks for the size, the second fills a zeroed buffer of
 * that size. The length -1 makes the size include the terminating NUL.
 */
#include "napi/system/TextConversion.h"

#include <memory>
#include <new>

#include "windows_api.h"

std::string WideToUtf8(const std::wstring& text)
{
    // "é" gives 3: two UTF-8 bytes and the NUL. Flags of 0 let malformed input be replaced instead
    // of failing the call.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]());
    if (!buffer) return std::string();
    if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.get(), size, nullptr, nullptr) <= 0) {
        return std::string();
    }
    return std::string(buffer.get());
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size + 1]());
    if (!buffer) return std::wstring();
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.get(), size) <= 0) return std::wstring();
    return std::wstring(buffer.get());
}
