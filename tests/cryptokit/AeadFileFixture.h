// The file tests' fixture: a fresh folder per test and a fixed key, vector and AAD.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "cryptokit/krysel.h"
#include "cryptokit/KryselTestUtil.h"

namespace krysel_test {

namespace fs = std::filesystem;

// gtest builds a new object for each test, so a test may change key_, iv_ or aad_ without
// affecting another.
class AeadFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("krysel-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The overload with an error_code does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const fs::path& path, const Bytes& data)
    {
        // The temporary stream closes at the end of this statement, so the data is written out
        // before Write returns. Errors are not reported.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    static Bytes Read(const fs::path& path)
    {
        // A file that cannot be opened reads as empty; use fs::exists to tell the two apart.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the ones a test made itself.
    size_t EntryCount() const
    {
        // Counts all entries, the test's own files included, so a number above the expected one
        // reveals a leftover temporary file.
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    int Encrypt(const std::string& in, const std::string& out, unsigned char* tag, int ivLen = 12)
    {
        return vidizizoreri_aead_file_encrypt(901, in.c_str(), aad_.data(), 7, key_.data(), iv_.data(), ivLen,
                                              out.c_str(), tag);
    }
    int Decrypt(const std::string& in, const std::string& out, const unsigned char* tag, int ivLen = 12)
    {
        return vidizizoreri_aead_file_decrypt(901, in.c_str(), aad_.data(), 7, key_.data(), iv_.data(), ivLen,
                                              out.c_str(), tag);
    }

    fs::path dir_;
    Bytes key_ = Pattern(32, 11);
    // The helpers use 12 of these bytes by default; an ivLen above 16 would read past the end.
    Bytes iv_ = Pattern(16, 12);
    Bytes aad_ = Pattern(7, 13);
};

}  // namespace krysel_test
