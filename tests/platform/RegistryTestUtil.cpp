/*
 * Builds the two texts the registry tests need: a key path that differs on every call, and the
 * current user's SID, found by asking for the account name and looking that name up.
 */
#include "RegistryTestUtil.h"

#include <atomic>
#include <chrono>

namespace tz6test {

std::wstring UniqueTestPath(const wchar_t* what)
{
    static std::atomic<int> counter{0};
    // The clock separates runs; the atomic counter separates calls within the same tick, from any
    // thread.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::wstring(L"Software\\tz6-tests\\") + what + L"-" + std::to_wstring(stamp) + L"-" +
           std::to_wstring(counter++);
}

std::wstring CurrentSid()
{
    WCHAR name[260] = {};
    ULONG nameSize = 260;
    if (!GetUserNameExW(NameSamCompatible, name, &nameSize)) return L"";
    BYTE sid[260] = {};
    DWORD sidSize = sizeof sid;
    WCHAR domain[260] = {};
    DWORD domainSize = 260;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) return L"";
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring result(text);
    // The conversion allocates the text and the caller must free it, so it is copied first.
    LocalFree(text);
    return result;
}

}  // namespace tz6test
