// The payload cipher: CBC with PKCS#7 padding and a fresh random 16-byte IV
// per encryption, over AES-256 with the key from TZ6_PAYLOAD_KEY.
// Exported with C++ linkage from each library that carries the pipe client.
#pragma once

#include <string>

#include "export.h"

namespace tz6 {

TZ6_EXPORT bool EncryptData(const unsigned char* data, unsigned int len, std::string& out, std::string& iv);
TZ6_EXPORT bool EncryptData(const std::string& in, std::string& out, std::string& iv);
// `out` receives a new[] buffer of exactly `outLen` bytes; release it with delete[].
TZ6_EXPORT bool DecryptData(const std::string& in, unsigned char*& out, unsigned int& outLen, const unsigned char* iv);
TZ6_EXPORT bool DecryptData(const std::string& in, std::string& out, const std::string& iv);

}  // namespace tz6
