// One AES-GCM cipher context, set up in the one order every cipher function
// uses: cipher, vector length, then key and vector, then the optional AAD.
#pragma once

#include <openssl/evp.h>

namespace krysel {

class AeadContext {
public:
    enum class Direction { Encrypt, Decrypt };

    AeadContext() = default;
    ~AeadContext();
    AeadContext(const AeadContext&) = delete;
    AeadContext& operator=(const AeadContext&) = delete;

    // An AAD length of 0 or below feeds no AAD.
    bool Start(Direction direction, int nid, const unsigned char* aad, int aadLen, const unsigned char* key,
               const unsigned char* iv, int ivLen);
    // out may equal in (GCM works in place); *outLen receives the bytes written.
    bool Update(const unsigned char* in, int inLen, unsigned char* out, int* outLen);
    // In decryption this is where the tag is checked.
    bool Finish(unsigned char* out, int* outLen);
    bool GetTag(unsigned char* tag);
    bool SetTag(const unsigned char* tag);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    Direction direction_ = Direction::Encrypt;
};

}  // namespace krysel
