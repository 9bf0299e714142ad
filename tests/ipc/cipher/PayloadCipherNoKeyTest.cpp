/*
 * Without a key, encryption and decryption both return false and leave the output strings, the IV
 * included, as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/PayloadCipher.h"

namespace {

TEST(PayloadCipherWithoutKey, EveryCallFails)
{
    std::string out = "out", iv = "iv", plain = "plain";
    EXPECT_FALSE(tz6::EncryptData(std::string("text"), out, iv));
    EXPECT_EQ(out, "out");
    EXPECT_EQ(iv, "iv");
    EXPECT_FALSE(tz6::DecryptData(std::string(16, 'c'), plain, std::string(16, 'i')));
    EXPECT_EQ(plain, "plain");
}

}  // namespace
