/*
 * Wraps OpenSSL's EVP calls so that encryption and decryption share one sequence. Start creates
 * the context and records the direction, by which Update and Finish pick the matching EVP
 * function. When encrypting, the tag is read after Finish; when decrypting, it is supplied before
 * Finish. Failures come back as false, including calls made while no context exists.
 */
#include "cryptokit/AeadContext.h"

#include "cryptokit/Algorithms.h"

namespace krysel {

AeadContext::~AeadContext()
{
    EVP_CIPHER_CTX_free(ctx_);
}

bool AeadContext::Start(Direction direction, int nid, const unsigned char* aad, int aadLen, const unsigned char* key,
                        const unsigned char* iv, int ivLen)
{
    direction_ = direction;
    const bool encrypt = direction == Direction::Encrypt;
    const EVP_CIPHER* cipher = CipherByNid(nid);
    if (cipher == nullptr || key == nullptr || iv == nullptr || ivLen < 0) return false;
    if (aadLen > 0 && aad == nullptr) return false;
    // Call Start once per object: ctx_ is overwritten here without freeing an earlier context.
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr) return false;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is selected first, without key or vector, since the length control below acts on
    // the selected cipher.
    if (init(ctx_, cipher, nullptr, nullptr, nullptr) != 1) return false;
    // The vector's length must be known before the vector itself is loaded.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr) != 1) return false;
    if (init(ctx_, nullptr, nullptr, key, iv) != 1) return false;
    if (aadLen > 0) {
        int ignored = 0;
        // A null output pointer makes EVP take the input as AAD, authenticated but not encrypted.
        if (!Update(aad, aadLen, nullptr, &ignored)) return false;
    }
    return true;
}

bool AeadContext::Update(const unsigned char* in, int inLen, unsigned char* out, int* outLen)
{
    *outLen = 0;
    if (ctx_ == nullptr) return false;
    auto update = direction_ == Direction::Encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    return update(ctx_, out, outLen, in, inLen) == 1;
}

bool AeadContext::Finish(unsigned char* out, int* outLen)
{
    *outLen = 0;
    if (ctx_ == nullptr) return false;
    auto final = direction_ == Direction::Encrypt ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
    return final(ctx_, out, outLen) == 1;
}

bool AeadContext::GetTag(unsigned char* tag)
{
    return ctx_ != nullptr && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
}

bool AeadContext::SetTag(const unsigned char* tag)
{
    // OpenSSL copies the expected tag; it never writes through this pointer.
    return ctx_ != nullptr &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kTagLen, const_cast<unsigned char*>(tag)) == 1;
}

}  // namespace krysel
