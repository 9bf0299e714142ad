// Wire-format benchmarks: CRC-32 against zlib, frame building and parsing.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/BasePacket.h"
#include "ipc/Crc32.h"
#include "ipc/Frame.h"

namespace {

std::vector<uint8_t> Buffer(size_t n)
{
    std::vector<uint8_t> v(n);
    // A repeatable pattern, so every run hashes the same bytes. As 131 is odd, each stretch of 256
    // bytes holds every value once; index 2 gives 269, stored as 13.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// Byte rates by benchmark function name, then by buffer size. The reporter fills the map during
// the runs and main reads it afterwards.
std::map<std::string, std::map<int64_t, double>>& Rates()
{
    static std::map<std::string, std::map<int64_t, double>> rates;
    return rates;
}

void BM_Crc32(benchmark::State& state)
{
    auto data = Buffer(static_cast<size_t>(state.range(0)));
    // DoNotOptimize keeps the otherwise unused checksum alive, so the compiler cannot drop the
    // call being timed.
    for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data(), static_cast<uint32_t>(data.size())));
    // This is what makes the library produce the bytes_per_second counter that RatioReporter
    // collects.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    auto data = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

std::shared_ptr<BasePacket> Packet(size_t payload)
{
    auto p = std::make_shared<BasePacket>();
    p->toModuleId = 0x1440000;
    p->fromModuleId = 0x1450000;
    p->msgId = 0x1450011;
    p->reserved = -1;
    p->msgType = -1;
    p->msgData.assign(payload, 'p');
    return p;
}

void BM_PackMessage(benchmark::State& state)
{
    auto packet = Packet(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // A new string on each pass, so the cost of growing the frame's buffer is part of the
        // measurement.
        std::string frame;
        PackMessage(packet, frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ReadFrom(benchmark::State& state)
{
    std::string frame;
    PackMessage(Packet(static_cast<size_t>(state.range(0))), frame);
    // UnpackMessage takes the body without its header; cutting it off here keeps that copy out of
    // the timed loop.
    const std::string body = frame.substr(FRAME_HEADER_SIZE);
    for (auto _ : state) {
        BasePacket packet;
        UnpackMessage(body, packet);
        benchmark::DoNotOptimize(packet.msgData.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
// Keep these sizes equal to those of BM_Crc32: main pairs the two by size and prints no ratio for
// a size that only one of them has.
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_PackMessage)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ReadFrom)->Arg(64)->Arg(4096)->Arg(65536);

// Keeps each run's byte rate so that the CRC ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions only the median counts.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Runs without a byte rate or an argument are skipped, since at() and stoll would
            // throw on them.
            if (!run.counters.count("bytes_per_second") || run.run_name.args.empty()) continue;
            // Later runs overwrite earlier ones. With repetitions the single runs are reported
            // before the aggregates, so the median is the value that remains.
            Rates()[run.run_name.function_name][std::stoll(run.run_name.args)] = run.counters.at("bytes_per_second");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Indexing creates an empty entry for a benchmark that was filtered out, so the loop below
    // then simply prints nothing.
    auto& ours = Rates()["BM_Crc32"];
    auto& zlib = Rates()["BM_ZlibCrc32"];
    for (const auto& [size, rate] : ours) {
        // count() comes first because zlib[size] would insert a missing size as 0, and the second
        // test keeps that out of the division. Rates of 3e9 and 1.5e9 print as 2.00x.
        if (zlib.count(size) && zlib[size] > 0)
            std::printf("Crc32 / zlib crc32 at %lld bytes: %.2fx (%.0f MB/s vs %.0f MB/s)\n",
                        static_cast<long long>(size), rate / zlib[size], rate / 1e6, zlib[size] / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
