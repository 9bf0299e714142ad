#!/usr/bin/env bash
# The Windows leg: cross-builds the tree with mingw-w64 into build/mingw and
# runs the whole C++ suite under Wine through ctest. Fails when any test fails
# or crashes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/mingw -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/mingw

# A fresh prefix per run: runs never share a wineserver or leftover state.
work=$(mktemp -d "${TMPDIR:-/tmp}/tz6-wine.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine derives the ANSI code page from the locale; tests expect 1252.
export LC_ALL=C.UTF-8
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

quiet() { "$@" </dev/null >/dev/null 2>&1; }
mkdir -p "$WINEPREFIX"
wineserver -p
quiet wine wineboot -i
# Starts Wine's background services now; started by the first test instead,
# they keep ctest's output pipe open and each test waits for them.
quiet wine cmd /c exit
# Without a debugger configured a crash exits 0; cleared, it exits non-zero.
quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d "" /f
quiet wine winecfg -v win10

ctest --test-dir build/mingw --output-on-failure --no-tests=error -j"$(nproc)"
