#!/usr/bin/env bash
# Every benchmark in one go, for the figures of docs/benchmarks.md:
#   bench/all.sh [build dir]   (default build/release, built first)
# Their outputs follow one another on standard output, each under its command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" >/dev/null

run() {
  echo "=== $* (load $(cut -d' ' -f1-3 /proc/loadavg))"
  "$@"
}
run "$build/bench/ipc_bench"
run "$build/bench/pipe_bench"
run "$build/bench/client_bench"
run "$build/bench/logger_bench"
run "$build/bench/report_bench"
run node bench/registry_bench.js "$build"
run node bench/brivel_bench.js "$build"
run node bench/tzoffice_bench.js "$build"
run node bench/switch_state_bench.js "$build"
run bench/krysel_bench.sh "$build"
run "$build/bench/bounds_bench" flood
run "$build/bench/bounds_bench" unread 4 65536 10
