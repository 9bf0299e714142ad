// The capture hook against the debug-print exceptions as Windows 10 raises
// them (wide, then narrow from the same call), which Wine 8 never does: it
// raises only the narrow one.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "windows_api.h"

namespace {

constexpr DWORD kPrintWide = 0x4001000A;
constexpr DWORD kPrintNarrow = 0x40010006;

// Stands in for the system's own handling, which ends the exceptions that
// RaiseException sends here after the capture hook has seen them.
LONG CALLBACK SwallowPrints(EXCEPTION_POINTERS* info)
{
    DWORD code = info->ExceptionRecord->ExceptionCode;
    return code == kPrintWide || code == kPrintNarrow ? EXCEPTION_CONTINUE_EXECUTION
                                                      : EXCEPTION_CONTINUE_SEARCH;
}

class DebugCaptureHook : public ::testing::Test {
protected:
    void SetUp() override { swallow_ = AddVectoredExceptionHandler(0, SwallowPrints); }
    void TearDown() override { RemoveVectoredExceptionHandler(swallow_); }

    static void RaiseWide(const wchar_t* text, const char* narrowCopy)
    {
        ULONG_PTR args[4] = {std::wcslen(text) + 1, reinterpret_cast<ULONG_PTR>(text),
                             std::strlen(narrowCopy) + 1, reinterpret_cast<ULONG_PTR>(narrowCopy)};
        RaiseException(kPrintWide, 0, 4, args);
    }
    static void RaiseNarrow(const char* text)
    {
        ULONG_PTR args[2] = {std::strlen(text) + 1, reinterpret_cast<ULONG_PTR>(text)};
        RaiseException(kPrintNarrow, 0, 2, args);
    }

    winport::DebugCapture capture_;  // installs the hook before SetUp adds ours after it
    PVOID swallow_ = nullptr;
};

TEST_F(DebugCaptureHook, WideCallWithItsNarrowFallbackIsDeliveredOnceFromTheWideText)
{
    const char narrowCopy[] = "caf\xe9 ?\n";
    const char sameTextElsewhere[] = "caf\xe9 ?\n";
    for (const char* fallback : {narrowCopy, sameTextElsewhere}) {
        capture_.Clear();
        RaiseWide(L"caf\u00e9 \u4e2d\n", narrowCopy);
        RaiseNarrow(fallback);
        EXPECT_EQ(capture_.Texts(), std::vector<std::string>{"caf\xc3\xa9 \xe4\xb8\xad\n"})
            << (fallback == narrowCopy ? "same buffer" : "copied text");
    }
}

TEST_F(DebugCaptureHook, NarrowTextsAreDecodedFromTheAnsiCodePage)
{
    ASSERT_EQ(GetACP(), 1252u) << "the expected text below is for code page 1252";
    RaiseNarrow("caf\xe9 \x80\n");
    RaiseNarrow("caf\xe9 \x80\n");
    EXPECT_EQ(capture_.Texts(), (std::vector<std::string>{"caf\xc3\xa9 \xe2\x82\xac\n",
                                                          "caf\xc3\xa9 \xe2\x82\xac\n"}));
}

TEST_F(DebugCaptureHook, UnrelatedNarrowCallIsNotTakenForTheFallback)
{
    const char narrowCopy[] = "first\n";
    const char second[] = "second\n";
    RaiseWide(L"first\n", narrowCopy);
    RaiseNarrow(second);
    RaiseNarrow(narrowCopy);
    EXPECT_EQ(capture_.Texts(), (std::vector<std::string>{"first\n", "second\n", "first\n"}));
}

TEST_F(DebugCaptureHook, RealCallIsDeliveredOnce)
{
    OutputDebugStringW(L"one call\n");
    OutputDebugStringA("another\n");
    EXPECT_EQ(capture_.Texts(), (std::vector<std::string>{"one call\n", "another\n"}));
}

}  // namespace
