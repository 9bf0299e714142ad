#!/usr/bin/env bash
# Krysel's benchmark in one run: measures the CPU's own AES-256-GCM limit with
# `openssl speed`, then Krysel (through koffi) against it, Node's crypto and cp.
#   bench/krysel_bench.sh [build dir]   (default build/release, built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target Krysel >/dev/null
command -v openssl >/dev/null || { echo "krysel_bench: the openssl tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# Best of three: the machine may be busy. -mr prints "+F:<n>:AES-256-GCM:<bytes/s>".
speed=0
for _ in 1 2 3; do
  s=$(openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 1 -mr 2>/dev/null | awk -F: '/^\+F:/ {print $4}')
  speed=$(awk -v a="$speed" -v b="$s" 'BEGIN {print (b > a) ? b : a}')
done
echo "openssl speed -evp aes-256-gcm -bytes 1048576: $(awk -v s="$speed" 'BEGIN {printf "%.2f GB/s", s / 1e9}')"
node bench/krysel_bench.js "$build" "$speed"
