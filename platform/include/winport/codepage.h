// Code-page conversions, UTF-8 (CP_UTF8) only.
//
// Wide text on Linux: WCHAR is wchar_t (32 bits), and each WCHAR holds one
// UTF-16 code unit, as on Windows, so lengths, buffer counts and surrogate
// pairs are what Windows code expects. Byte counts of wide buffers are
// counts * sizeof(WCHAR). Reading tolerates a WCHAR above 0xFFFF (a wide
// literal outside the BMP, which the compiler emits as UTF-32) and takes it
// as its surrogate pair.
#pragma once

#include "winport/errors.h"
#include "winport/types.h"

#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

#ifdef __cplusplus
extern "C" {
#endif

// Invalid input becomes U+FFFD unless the *_ERR_INVALID_CHARS flag is given,
// which fails the call with ERROR_NO_UNICODE_TRANSLATION instead.
int MultiByteToWideChar(unsigned codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int outCount);
int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR text, int count, LPSTR out, int outBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

#ifdef __cplusplus
}
#endif
