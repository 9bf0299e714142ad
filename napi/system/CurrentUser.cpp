/*
 * Gets the console user's account name and turns it into a SID string. The name is read while the
 * thread impersonates that user, if a token can be had and used; otherwise it is that of the
 * account the thread already runs as. The thread drops the impersonation before the name is
 * resolved to a SID. A failure in any later step leaves the result empty.
 */
#include "napi/system/CurrentUser.h"

#include <cstdlib>

#include "napi/system/FileLogger.h"
#include "napi/system/TextConversion.h"
#include "windows_api.h"

namespace DE {
namespace {

constexpr DWORD kNameChars = 260;
constexpr DWORD kSidBytes = 260;

}  // namespace

std::wstring GetCurrentUserSidStr()
{
    HANDLE token = nullptr;
    bool impersonated = false;
    const bool haveToken = WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token) == TRUE;
    if (haveToken) impersonated = ImpersonateLoggedOnUser(token) == TRUE;

    WCHAR name[kNameChars] = {};
    ULONG nameSize = kNameChars;
    const bool haveName = GetUserNameExW(NameSamCompatible, name, &nameSize) != FALSE;
    if (!haveName) {
        LOG_WARN("GetCurrentUserSidStr GetUserName Error: ", GetLastError());
    } else {
        LOG_DEBUG("GetCurrentUserSidStr GetUserName: ", WideToUtf8(name));
    }

    // Only the one call above runs as the console user.
    if (haveToken) {
        if (impersonated) RevertToSelf();
        CloseHandle(token);
    }

    std::wstring result;
    if (!haveName) return result;

    void* sid = std::calloc(1, kSidBytes);
    if (sid == nullptr) {
        LOG_ERROR("pSID malloc memery failed");
    } else {
        DWORD sidSize = kSidBytes;
        WCHAR domain[kNameChars] = {};
        DWORD domainSize = kNameChars;
        SID_NAME_USE use;
        if (!LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) {
            LOG_WARN("LookupAccountNameW Error: ", GetLastError());
        } else {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(sid, &text)) {
                // Copied before the release: the API allocates this buffer, and the caller must
                // free it with LocalFree.
                result = text;
                LocalFree(text);
            }
        }
        std::free(sid);
    }
    LOG_DEBUG("GetCurrentUserSidStr userSidstr=", WideToUtf8(result));
    return result;
}

}  // namespace DE
