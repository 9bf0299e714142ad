// AES-GCM over files: raw ciphertext or plaintext of the input's length, no header.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/rand.h>

#include "cryptokit/AeadContext.h"
#include "cryptokit/ChunkWriter.h"
#include "cryptokit/StdioFile.h"
#include "cryptokit/krysel.h"
#include "output_file.h"

using krysel::AeadContext;
using krysel::StdioFile;

namespace {

bool WriteAll(std::FILE* out, const unsigned char* data, int len)
{
    return len == 0 || std::fwrite(data, 1, static_cast<size_t>(len), out) == static_cast<size_t>(len);
}

// Runs all of in through ctx into out; *count gets the bytes written. GCM's
// output does not depend on how the input is split, so the chunks are large
// and each is transformed in place.
bool Pump(AeadContext& ctx, std::FILE* in, std::FILE* out, int64_t* count)
{
    krysel::ChunkWriter writer(out);
    for (;;) {
        unsigned char* chunk = writer.NextBuffer();
        if (chunk == nullptr) return false;
        const size_t got = std::fread(chunk, 1, krysel::ChunkWriter::kChunk, in);
        if (got == 0) break;
        int n = 0;
        if (!ctx.Update(chunk, static_cast<int>(got), chunk, &n)) return false;
        *count += n;
        // Results are 32-bit counts.
        if (*count > INT_MAX) return false;
        writer.Submit(static_cast<size_t>(n));
    }
    return writer.Finish() && std::ferror(in) == 0;
}

bool Finish(AeadContext& ctx, std::FILE* out, int64_t* count)
{
    unsigned char rest[EVP_MAX_BLOCK_LENGTH];
    int m = 0;
    if (!ctx.Finish(rest, &m) || !WriteAll(out, rest, m)) return false;
    *count += m;
    return *count <= INT_MAX;
}

// A short name of fixed length, so that any output name the folder takes
// leaves room for it.
bool TempName(std::string* name)
{
    unsigned char noise[8];
    if (RAND_bytes(noise, sizeof noise) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    *name = ".krysel-";
    for (unsigned char b : noise) {
        *name += kHex[b >> 4];
        *name += kHex[b & 15];
    }
    return true;
}

// Both directions gather the result and make it the output's content only
// once it is complete (and, decrypting, authenticated): on any failure the
// output is as it was, and no plaintext is left behind. Encryption writes
// tagOut; decryption checks expectedTag.
int Transform(AeadContext::Direction direction, int nid, const char* inputPath, const unsigned char* aad, int aadLen,
              const unsigned char* key, const unsigned char* iv, int ivLen, const char* outputPath,
              const unsigned char* expectedTag, unsigned char* tagOut)
{
    const bool decrypt = direction == AeadContext::Direction::Decrypt;
    if (inputPath == nullptr || outputPath == nullptr || (decrypt ? expectedTag : tagOut) == nullptr) return -1;
    StdioFile in(winport::OpenInput(inputPath));
    if (!in) return -1;
    AeadContext ctx;
    if (!ctx.Start(direction, nid, aad, aadLen, key, iv, ivLen)) return -1;
    std::string name;
    if (!TempName(&name)) return -1;
    winport::OutputFile out;
    if (!out.Open(outputPath, name)) return -1;
    int64_t count = 0;
    const bool ok = Pump(ctx, in.get(), out.get(), &count) && (!decrypt || ctx.SetTag(expectedTag)) &&
                    Finish(ctx, out.get(), &count) && (decrypt || ctx.GetTag(tagOut));
    // Closed first, the input can be the output itself.
    in.Close();
    return ok && out.Commit() ? static_cast<int>(count) : -1;
}

}  // namespace

extern "C" int vidizizoreri_aead_file_encrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, unsigned char* tag)
{
    try {
        return Transform(AeadContext::Direction::Encrypt, nid, inputPath, aad, aadLen, key, iv, ivLen, outputPath, nullptr,
                         tag);
    } catch (...) {
        return -1;
    }
}

extern "C" int vidizizoreri_aead_file_decrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, const unsigned char* tag)
{
    try {
        return Transform(AeadContext::Direction::Decrypt, nid, inputPath, aad, aadLen, key, iv, ivLen, outputPath, tag,
                         nullptr);
    } catch (...) {
        return -1;
    }
}
