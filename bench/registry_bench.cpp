// Reads of one REG_SZ value from the registry store, layer by layer: a bare
// SQLite lookup by key, the layer's open + query + close, and the addon's
// DE::Registry::ReadString. bench/registry_bench.js adds the JavaScript
// GetRegistryValue in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "napi/system/Registry.h"
#include "windows_api.h"

namespace {

const wchar_t kPath[] = L"Software\\tz6-bench";
const wchar_t kName[] = L"Name";

// The value every benchmark reads: "abc" below HKEY_CURRENT_USER.
bool Seed()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
        return false;
    }
    const wchar_t text[] = L"abc";
    const bool ok = RegSetValueExW(key, kName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text) == 0;
    RegCloseKey(key);
    return ok;
}

void BM_SqliteLookup(benchmark::State& state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(std::getenv("WINPORT_REGISTRY"), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("no store");
        return;
    }
    // The value's key row, found once; each iteration is the one indexed lookup.
    sqlite3_stmt* key = nullptr;
    sqlite3_prepare_v2(db, "SELECT key FROM vals WHERE fold = 'NAME' ORDER BY key DESC LIMIT 1", -1, &key, nullptr);
    const int64_t id = sqlite3_step(key) == SQLITE_ROW ? sqlite3_column_int64(key, 0) : 0;
    sqlite3_finalize(key);
    sqlite3_stmt* get = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1, &get, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(get, 1, id);
        sqlite3_bind_text(get, 2, "NAME", 4, SQLITE_STATIC);
        if (sqlite3_step(get) != SQLITE_ROW) state.SkipWithError("value missing");
        benchmark::DoNotOptimize(sqlite3_column_blob(get, 1));
        sqlite3_reset(get);
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(get);
    sqlite3_close(db);
}

void BM_LayerOpenQueryClose(benchmark::State& state)
{
    std::vector<BYTE> buffer(64);
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD type = 0, size = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kPath, 0, KEY_READ, &key) != 0 ||
            RegQueryValueExW(key, kName, nullptr, &type, nullptr, &size) != 0 ||
            RegQueryValueExW(key, kName, nullptr, &type, buffer.data(), &size) != 0) {
            state.SkipWithError("read failed");
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RegistryReadString(benchmark::State& state)
{
    std::wstring value;
    for (auto _ : state) {
        if (!DE::Registry::ReadString(HKEY_CURRENT_USER, std::wstring(L"\\") + kPath, kName, value)) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(value.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SqliteLookup);
BENCHMARK(BM_LayerOpenQueryClose);
BENCHMARK(BM_RegistryReadString);

}  // namespace

int main(int argc, char** argv)
{
    // A store of the benchmark's own unless the caller names one.
    const std::string own = "/tmp/tz6-registry-bench-" + std::to_string(getuid()) + ".sqlite3";
    setenv("WINPORT_REGISTRY", own.c_str(), 0);
    setenv("WINPORT_ELEVATED", "0", 0);
    if (!Seed()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
