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
#include "move_over.h"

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

// A name in the output's own folder, so that the final rename stays on one volume.
bool TempPathBeside(const char* outputPath, std::string* temp)
{
    unsigned char noise[16];
    if (RAND_bytes(noise, sizeof noise) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    *temp = outputPath;
    *temp += ".krysel-";
    for (unsigned char b : noise) {
        *temp += kHex[b >> 4];
        *temp += kHex[b & 15];
    }
    *temp += ".part";
    return true;
}

int FileEncrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen, const unsigned char* key,
                const unsigned char* iv, int ivLen, const char* outputPath, unsigned char* tag)
{
    if (inputPath == nullptr || outputPath == nullptr || tag == nullptr) return -1;
    StdioFile in(inputPath, "rb");
    if (!in) return -1;
    AeadContext ctx;
    if (!ctx.Start(AeadContext::Direction::Encrypt, nid, aad, aadLen, key, iv, ivLen)) return -1;
    StdioFile out(outputPath, "wb");
    if (!out) return -1;
    int64_t count = 0;
    if (!Pump(ctx, in.get(), out.get(), &count) || !Finish(ctx, out.get(), &count) || !out.Close()) return -1;
    if (!ctx.GetTag(tag)) return -1;
    return static_cast<int>(count);
}

// Plaintext reaches the output path only after the tag has verified.
int FileDecrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen, const unsigned char* key,
                const unsigned char* iv, int ivLen, const char* outputPath, const unsigned char* tag)
{
    if (inputPath == nullptr || outputPath == nullptr || tag == nullptr) return -1;
    StdioFile in(inputPath, "rb");
    if (!in) return -1;
    AeadContext ctx;
    if (!ctx.Start(AeadContext::Direction::Decrypt, nid, aad, aadLen, key, iv, ivLen)) return -1;
    std::string tempPath;
    if (!TempPathBeside(outputPath, &tempPath)) return -1;
    int64_t count = 0;
    bool ok = false;
    {
        StdioFile temp(tempPath.c_str(), "wb");
        if (!temp) return -1;
        ok = Pump(ctx, in.get(), temp.get(), &count) && ctx.SetTag(tag) && Finish(ctx, temp.get(), &count) &&
             temp.Close();
    }
    if (ok && winport::MoveOver(tempPath.c_str(), outputPath)) return static_cast<int>(count);
    std::remove(tempPath.c_str());
    return -1;
}

}  // namespace

extern "C" int vidizizoreri_aead_file_encrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, unsigned char* tag)
{
    try {
        return FileEncrypt(nid, inputPath, aad, aadLen, key, iv, ivLen, outputPath, tag);
    } catch (...) {
        return -1;
    }
}

extern "C" int vidizizoreri_aead_file_decrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, const unsigned char* tag)
{
    try {
        return FileDecrypt(nid, inputPath, aad, aadLen, key, iv, ivLen, outputPath, tag);
    } catch (...) {
        return -1;
    }
}
