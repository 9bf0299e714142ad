// Log lines per second through LOG_DEBUG (line built, file status, write to
// standard output and the file, flush) against a plain C loop of file
// status, write and flush of the same lines. Standard output goes to
// /dev/null; the results go to stderr.
//   logger_bench [google benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>
#include <string>

#include "local_files.h"
#include "napi/system/FileLogger.h"

namespace {

std::filesystem::path Folder()
{
    return std::filesystem::path(winport::LocalPath(TzOffice::LOG_DIRECTORY));
}

// The message of a handler's line with a short text, as most lines are.
const char kMessage[] = "Recv cloud sync end notify. value = ";

void BM_LogDebug(benchmark::State& state)
{
    SetLogFile("bench_logger.log");
    int64_t i = 0;
    for (auto _ : state) LOG_DEBUG(kMessage, i++);
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainStatWriteFlush(benchmark::State& state)
{
    const std::string path = (Folder() / "bench_plain.log").string();
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // A line of the logger's length, CR LF included.
    const std::string line = "2026-12-27 19:05:07,042[10240][8812] [DEBUG] - [TzOfficeSdk] " + std::string(kMessage) +
                             "123456 (TzOffice::TzOfficeMessage::OnRecvCloudSyncEndNotify[233])\r\n";
    struct stat status {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(path.c_str(), &status));
        std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LogDebug)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainStatWriteFlush)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps each benchmark's median rate to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.counters.at("lines/s");
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tz6-logger-bench-" + std::to_string(getpid()));
    setenv("WINPORT_DRIVE_C", root.c_str(), 1);
    std::filesystem::create_directories(Folder());
    // The logger's copy of every line on standard output is not what is measured.
    std::cout.rdbuf(std::cerr.rdbuf());
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto logged = reporter.medians.find("BM_LogDebug");
    const auto plain = reporter.medians.find("BM_PlainStatWriteFlush");
    if (logged != reporter.medians.end() && plain != reporter.medians.end())
        std::cerr << "LOG_DEBUG / plain stat+write+flush: " << logged->second / plain->second << " (target >= 0.8)\n";
    std::filesystem::remove_all(root);
    return 0;
}
