#include <gtest/gtest.h>

#include <set>
#include <string>

#include "windows_api.h"

namespace {

TEST(Crypt, VerifyContextDrawsFreshRandomBytes)
{
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        BYTE iv[16] = {};
        ASSERT_TRUE(CryptGenRandom(provider, sizeof(iv), iv));
        seen.insert(std::string(reinterpret_cast<char*>(iv), sizeof(iv)));
    }
    EXPECT_EQ(seen.size(), 8u);  // 128-bit draws do not repeat
    EXPECT_EQ(seen.count(std::string(16, '\0')), 0u);

    // A draw larger than one kernel call may return still fills every byte.
    std::string large(1 << 20, '\0');
    ASSERT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(large.size()), reinterpret_cast<BYTE*>(large.data())));
    EXPECT_NE(large.substr(large.size() - 64), std::string(64, '\0'));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

}  // namespace
