// The addon's file logger: line format, function names, rotation and backups,
// a missing folder, and whole lines under concurrent writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "local_files.h"
#include "napi/system/FileLogger.h"

namespace fs = std::filesystem;
using TzOffice::QualifiedFunctionName;

namespace {

fs::path LogFolder()
{
    return fs::path(winport::LocalPath(TzOffice::LOG_DIRECTORY));
}

// Binary mode keeps the CR LF pairs as they are on disk. A missing file reads as an empty string,
// not as an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test logs to a file of its own, fresh, with its backups removed.
class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(LogFolder());
        // The name must be set before Clear(), which builds its paths from it. Slashes, which
        // gtest puts into the names of parameterised tests, would otherwise point into a
        // subfolder.
        name_ = std::string("LoggerTest_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        for (char& c : name_)
            if (c == '/') c = '_';
        Clear();
    }
    void TearDown() override { Clear(); }
    // Windows cannot delete a file the logger holds open: park it elsewhere first.
    void Clear()
    {
        SetLogFile("LoggerTest_idle.log");
        fs::remove(Path());
        // Rotation keeps five backups; the sixth is removed too because a test checks that none is
        // ever made.
        for (int n = 1; n <= 6; ++n) fs::remove(Backup(n));
    }
    fs::path Path() const { return LogFolder() / name_; }
    // The number follows the extension directly, as in "x.log1".
    fs::path Backup(int n) const { return LogFolder() / (name_ + std::to_string(n)); }
    // Reopens the log so files made behind its back are seen as they are.
    void Reopen()
    {
        SetLogFile("LoggerTest_idle.log");
        SetLogFile(name_);
    }

    std::string name_;
};

bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The log holder, built beside this test, started on `logPath` with a pipe to
// its standard input; closing the pipe ends it.
using Holder = std::unique_ptr<FILE, int (*)(FILE*)>;
Holder StartHolder(const fs::path& logPath)
{
#ifdef _WIN32
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string command = (fs::path(self).parent_path() / LOG_HOLDER).string() + " " + logPath.string();
    return Holder(_popen(command.c_str(), "w"), _pclose);
#else
    const std::string command = (fs::read_symlink("/proc/self/exe").parent_path() / LOG_HOLDER).string() + " '" +
                                logPath.string() + "'";
    return Holder(popen(command.c_str(), "w"), pclose);
#endif
}

// The groups are process id, thread id, level, message, function and line number. The final \r is
// there because the file's lines are split at the LF only. The dot does not match line breaks, so
// a message containing one fails the pattern.
const char* const kLinePattern =
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\[(\d+)\]\[(\d+)\] \[(DEBUG|WARN|ERROR)\] - \[TzOfficeSdk\] (.*) \(([^\[]+)\[(\d+)\]\)\r)";

}  // namespace

namespace TzOfficeProbe {
struct Probe {
    static int Run()
    {
        LOG_DEBUG("from a method");
        // Gives the number of the line just above, where the macro stands. Nothing may be put
        // between the two, or the expected number no longer fits.
        return __LINE__ - 1;
    }
};
}  // namespace TzOfficeProbe

// Stands outside the unnamed namespace, because the test expects the bare name FreeProbe without
// any enclosing scope.
static int FreeProbe()
{
    LOG_DEBUG("from a free function");
    return __LINE__ - 1;
}

TEST_F(FileLoggerTest, EachLevelWritesOneLineToStandardOutputAndOneToTheFile)
{
    SetLogFile(name_);
    struct Case {
        const char* word;
        void (*log)();
    } cases[] = {
        {"DEBUG", [] { LOG_DEBUG("n = ", -7, ", text ", std::string("abc")); }},
        {"WARN", [] { LOG_WARN("n = ", -7, ", text ", std::string("abc")); }},
        {"ERROR", [] { LOG_ERROR("n = ", -7, ", text ", std::string("abc")); }},
    };
    std::string expectedFile;
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        c.log();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        ASSERT_EQ(out.back(), '\n');
        std::smatch m;
        // Standard output ends a line with LF alone and the file with CR LF. Adding the \r lets
        // one pattern serve both and builds the text expected in the file.
        const std::string line = out.substr(0, out.size() - 1) + "\r";
        ASSERT_TRUE(std::regex_match(line, m, std::regex(kLinePattern))) << out;
        EXPECT_EQ(m[1], std::to_string(GetCurrentProcessId()));
        EXPECT_EQ(m[2], std::to_string(GetCurrentThreadId()));
        EXPECT_EQ(m[3], c.word);
        EXPECT_EQ(m[4], "n = -7, text abc");
        expectedFile += line + "\n";
    }
    // The file holds the same lines, each ending in CR LF.
    EXPECT_EQ(ReadAll(Path()), expectedFile);
}

TEST_F(FileLoggerTest, LineFeedsInAMessageReachTheFileAsCrLf)
{
    SetLogFile(name_);
    ::testing::internal::CaptureStdout();
    LOG_DEBUG("\nfirst\nsecond\n\nthird\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string message = "[TzOfficeSdk] \nfirst\nsecond\n\nthird\n (";
    ASSERT_THAT(out, ::testing::HasSubstr(message));
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // Every LF gets a CR, those inside the message as well as the closing one, so "\n\n" becomes
    // CR LF CR LF.
    std::string crlf;
    for (char c : out) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(ReadAll(Path()), crlf);
}

TEST_F(FileLoggerTest, LinesNameTheEnclosingFunctionAndLine)
{
    SetLogFile(name_);
    const int methodLine = TzOfficeProbe::Probe::Run();
    const int freeLine = FreeProbe();
    // The logger still has the file open here, so the lines are found only if they have been
    // flushed by the time the macro returns.
    const std::string text = ReadAll(Path());
    EXPECT_THAT(text, ::testing::HasSubstr("from a method (TzOfficeProbe::Probe::Run[" + std::to_string(methodLine) + "])\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("from a free function (FreeProbe[" + std::to_string(freeLine) + "])\r\n"));
}

TEST(QualifiedFunctionName, KeepsNamespaceClassAndMethodOnly)
{
    // The return type, parameters, "[with ...]" part and lambda suffix must all go, while template
    // arguments of the class stay. The std::map case has a space and a comma inside angle
    // brackets, which must not be taken for the start of the name.
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"void TzOffice::TzOfficeManager::Uninit()", "TzOffice::TzOfficeManager::Uninit"},
        {"void Initialize(const Napi::CallbackInfo&)", "Initialize"},
        {"static TzOffice::TzOfficeManager& TzOffice::TzOfficeManager::GetInstance()",
         "TzOffice::TzOfficeManager::GetInstance"},
        {"const char* Name(int)", "Name"},
        {"std::map<int, int> A::B::Table(std::map<int, int>)", "A::B::Table"},
        {"void A::B<T>::Run(T) [with T = int]", "A::B<T>::Run"},
        {"TzOffice::TzOfficeMessage::OnRecvCommonMsg(TagIPCMessageItem&)::<lambda()>",
         "TzOffice::TzOfficeMessage::OnRecvCommonMsg"},
        {"TzOffice::FileLogger::FileLogger(const std::string&)", "TzOffice::FileLogger::FileLogger"},
    };
    for (const Case& c : cases) EXPECT_EQ(QualifiedFunctionName(c.pretty), c.name) << c.pretty;
}

TEST_F(FileLoggerTest, AddressesAreSixteenUpperCaseHexDigits)
{
    SetLogFile(name_);
    // 0xABCDEF12 has eight digits and is padded with eight zeros; null prints as sixteen zeros and
    // not as a word. The second argument shows that typed pointers are written as addresses too.
    LOG_DEBUG("p = ", reinterpret_cast<void*>(0xABCDEF12), " null = ", static_cast<const int*>(nullptr));
    EXPECT_THAT(ReadAll(Path()), ::testing::HasSubstr("p = 00000000ABCDEF12 null = 0000000000000000 ("));
}

TEST(LogTimeStamp, PadsEveryFieldButTheYear)
{
    // SYSTEMTIME has the day of the week in third place, before the day, and it is not printed:
    // 2024, 1, 3, 31 gives 2024-01-31. Milliseconds are padded to three digits, so 42 becomes 042.
    struct Case {
        SYSTEMTIME time;
        const char* text;
    } cases[] = {
        {{2024, 1, 3, 31, 9, 5, 7, 42}, "2024-01-31 09:05:07,042"},
        {{2026, 12, 0, 1, 23, 59, 59, 7}, "2026-12-01 23:59:59,007"},
        {{1999, 10, 0, 10, 10, 10, 10, 999}, "1999-10-10 10:10:10,999"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        TzOffice::AppendTimeStamp(out, c.time);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST_F(FileLoggerTest, RotatesOnlyAFileOverTenMebibytes)
{
    // Ten mebibytes are 10 * 1024 * 1024 = 10485760 bytes. A file of exactly that size is still
    // appended to; one byte more rotates it.
    struct Case {
        uintmax_t size;
        bool rotated;
    } cases[] = {{10485760, false}, {10485761, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Clear();
        WriteFile(Path(), "");
        // Stretches the empty file to the wanted size without writing ten megabytes of text.
        fs::resize_file(Path(), c.size);
        Reopen();
        LOG_DEBUG("next line");
        if (c.rotated) {
            ASSERT_TRUE(fs::exists(Backup(1)));
            EXPECT_EQ(fs::file_size(Backup(1)), c.size);
            // The line that found the file too big is the first of the new one.
            const std::string fresh = ReadAll(Path());
            EXPECT_THAT(fresh, ::testing::HasSubstr("[TzOfficeSdk] next line ("));
            EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
        } else {
            EXPECT_FALSE(fs::exists(Backup(1)));
            EXPECT_GT(fs::file_size(Path()), c.size);
        }
    }
}

TEST_F(FileLoggerTest, RotationShiftsTheBackupsThatExist)
{
    // Each existing backup moves up by one, and gaps move with it. With 1 and 3 present, 3 becomes
    // 4, 1 becomes 2 and the current file becomes 1, which leaves 3 and 5 absent (-1). With all
    // five present, the old backup 5 is lost.
    struct Case {
        std::vector<int> before;  // backups present before the rotation
        std::vector<int> after;   // backup n -> the backup it came from (0: the current file)
    } cases[] = {
        {{1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
        {{1, 3}, {0, 1, -1, 3, -1}},
        {{}, {0, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        Clear();
        for (int n : c.before) WriteFile(Backup(n), "backup " + std::to_string(n));
        WriteFile(Path(), "current");
        // Growing the file keeps "current" at its start, so the first seven characters still
        // identify it after the move.
        fs::resize_file(Path(), TzOffice::LOG_ROTATE_SIZE + 1);
        Reopen();
        LOG_DEBUG("after rotation");
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(n);
            const int from = c.after[n - 1];
            if (from < 0) {
                EXPECT_FALSE(fs::exists(Backup(n)));
            } else if (from == 0) {
                EXPECT_EQ(ReadAll(Backup(n)).substr(0, 7), "current");
            } else {
                EXPECT_EQ(ReadAll(Backup(n)), "backup " + std::to_string(from));
            }
        }
        EXPECT_FALSE(fs::exists(Backup(6)));
        EXPECT_THAT(ReadAll(Path()), ::testing::HasSubstr("after rotation"));
    }
}

// Another process of the application holding the same log, opened the same
// way, does not stop the rotation. It keeps writing to the file it opened,
// which is now the first backup, until it opens the log again.
TEST_F(FileLoggerTest, RotatesWhileAnotherProcessHoldsTheFile)
{
    WriteFile(Path(), "");
    fs::resize_file(Path(), TzOffice::LOG_ROTATE_SIZE + 1);
    Holder holder = StartHolder(Path());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(Eventually([&] { return fs::file_size(Path()) > TzOffice::LOG_ROTATE_SIZE + 1; }))
        << "the holder never opened the log";
    Reopen();
    LOG_DEBUG("first of the new file");
    ASSERT_TRUE(fs::exists(Backup(1))) << "the rename failed while the holder had the file open";
    std::string fresh = ReadAll(Path());
    EXPECT_THAT(fresh, ::testing::HasSubstr("[TzOfficeSdk] first of the new file ("));
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);

    std::fputs("held on\n", holder.get());
    std::fflush(holder.get());
    EXPECT_TRUE(Eventually([&] { return ReadAll(Backup(1)).find("held on\r\n") != std::string::npos; }));
    EXPECT_EQ(ReadAll(Path()).find("held on"), std::string::npos);
    // Ended by the end of its input, it exits cleanly.
    EXPECT_EQ(holder.get_deleter()(holder.release()), 0);
}

TEST_F(FileLoggerTest, AMissingFolderLeavesStandardOutputOnly)
{
    const std::string missing = "LoggerTest_missing_folder";
    // Removes a folder left by an earlier run, which would turn the missing path into a good one.
    fs::remove_all(LogFolder() / missing);
    SetLogFile(missing + "\\" + name_);
    ::testing::internal::CaptureStdout();
    LOG_WARN("nowhere to go");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::HasSubstr("[WARN] - [TzOfficeSdk] nowhere to go ("));
    EXPECT_FALSE(fs::exists(LogFolder() / missing));
    // The logger never makes its folder, and a later good file works again.
    SetLogFile(name_);
    LOG_WARN("back in a file");
    EXPECT_THAT(ReadAll(Path()), ::testing::HasSubstr("back in a file"));
}

TEST_F(FileLoggerTest, ConcurrentWritersLeaveWholeLinesInOrder)
{
    SetLogFile(name_);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) LOG_DEBUG("writer ", t, " line ", i);
        });
    for (auto& w : writers) w.join();

    std::istringstream in(ReadAll(Path()));
    // Holds the line number expected next from each writer. Lines of different writers may mix
    // freely, but a lost, doubled or swapped line within one writer shows up as a mismatch.
    std::vector<int> next(kThreads, 0);
    const std::regex pattern(kLinePattern);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(m[4].str().c_str(), "writer %d line %d", &t, &i), 2) << line;
        // Must come before the next line, which uses t as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << "each writer's lines keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}
