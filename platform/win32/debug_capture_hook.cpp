// Windows has no hook into OutputDebugString itself, but without a debugger
// attached each call raises a debug-print exception that a vectored handler
// sees first. Windows 10 raises the wide one and then, from the same call,
// the narrow one with the converted text; Wine 8 raises only the narrow one.
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "debug_capture.h"
#include "debug_capture_hook.h"
#include "text.h"
#include "windows_api.h"

namespace {

constexpr DWORD kPrintWide = 0x4001000A;    // DBG_PRINTEXCEPTION_WIDE_C
constexpr DWORD kPrintNarrow = 0x40010006;  // DBG_PRINTEXCEPTION_C

// The narrow copy of the last wide text this thread saw: the next narrow
// exception carrying that text belongs to the same call.
thread_local bool fallbackPending = false;
thread_local std::string pendingFallback;

// Length without the terminating NUL that the exception's count includes.
size_t TextLength(const wchar_t* text, ULONG_PTR counted)
{
    return counted > 0 && text[counted - 1] == L'\0' ? counted - 1 : std::wcslen(text);
}

size_t TextLength(const char* text, ULONG_PTR counted)
{
    return counted > 0 && text[counted - 1] == '\0' ? counted - 1 : std::strlen(text);
}

// Narrow debug text is in the ANSI code page.
std::string NarrowToUtf8(const char* text, size_t length)
{
    if (length == 0) return {};
    int wideLength = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (wideLength <= 0) return std::string(text, length);
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), wideLength);
    return winport::detail::WideToUtf8(wide.data(), wide.size());
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == kPrintWide && record->NumberParameters >= 2) {
        const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        if (text == nullptr) return EXCEPTION_CONTINUE_SEARCH;
        const auto* copy = record->NumberParameters >= 4
                               ? reinterpret_cast<const char*>(record->ExceptionInformation[3])
                               : nullptr;
        fallbackPending = copy != nullptr;
        if (fallbackPending) pendingFallback.assign(copy, TextLength(copy, record->ExceptionInformation[2]));
        winport::DebugCapture::Deliver(
            winport::detail::WideToUtf8(text, TextLength(text, record->ExceptionInformation[0])));
    } else if (record->ExceptionCode == kPrintNarrow && record->NumberParameters >= 2) {
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (text == nullptr) return EXCEPTION_CONTINUE_SEARCH;
        const size_t length = TextLength(text, record->ExceptionInformation[0]);
        const bool fallback = fallbackPending && pendingFallback == std::string_view(text, length);
        fallbackPending = false;
        if (!fallback) winport::DebugCapture::Deliver(NarrowToUtf8(text, length));
    }
    // The system's own handling (a debugger, the narrow fallback) goes on as usual.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace winport::detail {

void InstallDebugCaptureHook()
{
    static const PVOID handler = AddVectoredExceptionHandler(1, OnException);
    (void)handler;
}

}  // namespace winport::detail
