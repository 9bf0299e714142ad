// The identity of the process's user. Each user has one SID per machine,
// S-1-5-21-<three numbers from the machine id>-<1000 + uid>, and the
// SAM-compatible name HOST\user. No process holds the privilege to act as
// part of the operating system, so WTSQueryUserToken always fails.
#pragma once

#include "winport/errors.h"
#include "winport/types.h"

typedef PVOID PSID;
typedef HANDLE HLOCAL;
typedef LPWSTR* PLPWSTR;

typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
    SidTypeLogonSession
} SID_NAME_USE, *PSID_NAME_USE;

typedef enum {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUniqueId = 6,
    NameCanonical = 7,
    NameUserPrincipal = 8,
    NameCanonicalEx = 9,
    NameServicePrincipal = 10,
    NameDnsDomain = 12,
    NameGivenName = 13,
    NameSurname = 14
} EXTENDED_NAME_FORMAT;

#ifdef __cplusplus
extern "C" {
#endif

DWORD WTSGetActiveConsoleSessionId(void);
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token);
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf(void);
// NameSamCompatible only; other formats give ERROR_NONE_MAPPED.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR name, PULONG size);
// Users of this machine only ("user" or "HOST\user"); systemName must be null.
BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use);
// The text is released with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
HLOCAL LocalFree(HLOCAL memory);

#ifdef __cplusplus
}
#endif
