// DataReport records written into their stream: a usual small report, and a
// large one (1 MiB of infos) written with one growth against the same bytes
// written as they come, growing the stream 64 bytes at a time.
#include <benchmark/benchmark.h>

#include <string>

#include "napi/module/DataReportRecord.h"

namespace {

using TzOffice::DataReportRecord;
using TzOffice::ReportBuffer;
using TzOffice::ReportStream;

DataReportRecord MakeRecord(int infos, size_t textSize)
{
    DataReportRecord record("7-calendar-open", "20261227190512");
    for (int i = 0; i < infos; ++i) record.AddInfo(std::string(textSize, static_cast<char>('a' + i % 26)));
    return record;
}

void Report(benchmark::State& state, const DataReportRecord& record)
{
    for (auto _ : state) {
        ReportBuffer buffer;
        ReportStream stream(&buffer, TzOffice::REPORT_BLOCK_SIZE);
        benchmark::DoNotOptimize(record.WriteTo(stream));
        benchmark::DoNotOptimize(buffer.data);
    }
    state.SetBytesProcessed(state.iterations() * record.Size());
}

void BM_SmallReport(benchmark::State& state)
{
    Report(state, MakeRecord(3, 20));
}
BENCHMARK(BM_SmallReport);

void BM_LargeReport(benchmark::State& state)
{
    Report(state, MakeRecord(1024, 1024));
}
BENCHMARK(BM_LargeReport);

// The same 1 MiB in 1 KiB writes without reserving first: a new block and a
// copy of everything so far at every 64 bytes.
void BM_LargeReportGrowingPerWrite(benchmark::State& state)
{
    const std::string piece(1024, 'x');
    for (auto _ : state) {
        ReportBuffer buffer;
        ReportStream stream(&buffer, TzOffice::REPORT_BLOCK_SIZE);
        for (int i = 0; i < 1024; ++i) stream.Write(piece.data(), 1024);
        benchmark::DoNotOptimize(buffer.data);
    }
    state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_LargeReportGrowingPerWrite);

}  // namespace

BENCHMARK_MAIN();
