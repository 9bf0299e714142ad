/*
 * Runs six threads, each doing 40 rounds of encrypting, decrypting, drawing random bytes and
 * digesting on inputs that differ by thread, and counts wrong results in one shared atomic that is
 * checked after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cryptokit/krysel.h"
#include "cryptokit/KryselTestUtil.h"

using namespace krysel_test;

namespace {

// Every export keeps its state in the call, so threads may call them at once.
TEST(Concurrency, ThreadsEncryptDigestAndDrawAtOnce)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while earlier threads still run.
        threads.emplace_back([t, &failures] {
            const Bytes key = Pattern(32, t), iv = Pattern(12, t + 1), plain = Pattern(4096 + t, t + 2);
            for (int i = 0; i < 40; ++i) {
                Bytes ct(plain.size()), back(plain.size()), rnd(32);
                unsigned char tag[16], digest[64];
                uint32_t len = 0;
                const int n = static_cast<int>(plain.size());
                // The order matters: decryption reads the ct and tag that encryption has just
                // written, and || stops at the first failure.
                if (vidizizoreri_aead_encrypt(901, plain.data(), n, nullptr, 0, key.data(), iv.data(), 12, ct.data(),
                                              tag) != n ||
                    vidizizoreri_aead_decrypt(901, ct.data(), n, nullptr, 0, tag, key.data(), iv.data(), 12,
                                              back.data()) != n ||
                    back != plain || generateRandomBytes(rnd.data(), 32) != 0) {
                    ++failures;
                }
                vidizizoreri_md_generate(673, plain.data(), plain.size(), digest, &len);
                if (len != 48) ++failures;
            }
        });
    }
    // The count is final only once the threads are joined, and destroying a joinable std::thread
    // would end the process.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
