// The size test of the log rotation: a status query of a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "local_files.h"

namespace fs = std::filesystem;

TEST(FileSizeByPath, GivesTheSizeOfAFileAndFailsWithoutOne)
{
    const fs::path dir = fs::temp_directory_path() / ("tz6-size-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "sized.log";
    // Past 4 GiB too: the size is not cut to 32 bits (the file is sparse).
    for (uintmax_t size : {uintmax_t{0}, uintmax_t{10485761}, uintmax_t{5} << 30}) {
        SCOPED_TRACE(size);
        std::ofstream(file, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(file, size);
        int64_t got = -1;
        ASSERT_TRUE(winport::FileSizeByPath(file.string().c_str(), got));
        EXPECT_EQ(got, static_cast<int64_t>(size));
    }
    int64_t untouched = 42;
    EXPECT_FALSE(winport::FileSizeByPath((dir / "missing.log").string().c_str(), untouched));
    EXPECT_EQ(untouched, 42);
    fs::remove_all(dir);
}
