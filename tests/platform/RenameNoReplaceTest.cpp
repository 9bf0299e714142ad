// A rename that never replaces: the log rotation relies on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "local_files.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p)
{
    // Binary mode, so the bytes are compared without newline translation.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(RenameNoReplace, MovesOntoAFreeNameOnlyAndLeavesBothFilesOtherwise)
{
    const fs::path dir = fs::temp_directory_path() / ("tz6-rename-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The seed can repeat between runs, so leftovers of an earlier one are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path from = dir / "from.log", to = dir / "to.log";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the rename.
    std::ofstream(from) << "from";

    ASSERT_TRUE(winport::RenameNoReplace(from.string().c_str(), to.string().c_str()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Read(to), "from");

    std::ofstream(from) << "second";
    // The target is now taken: the call must refuse, and both files keep their contents.
    EXPECT_FALSE(winport::RenameNoReplace(from.string().c_str(), to.string().c_str()));
    EXPECT_EQ(Read(from), "second");
    EXPECT_EQ(Read(to), "from");

    // A missing source must fail even though the target name is free.
    EXPECT_FALSE(winport::RenameNoReplace((dir / "missing").string().c_str(), (dir / "x").string().c_str()));
    fs::remove_all(dir);
}
