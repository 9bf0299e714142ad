#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suite in a plain, an
# AddressSanitizer+UBSan and a ThreadSanitizer build, the JavaScript tests,
# and the Windows leg under Wine. Name legs to run only those:
#   scripts/test.sh [release] [asan] [tsan] [js] [windows]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

legs=("$@")
((${#legs[@]})) || legs=(release asan tsan js windows)
jobs=$(nproc)

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "build/$dir"
}

ctest_leg() {
  ctest --test-dir "build/$1" --output-on-failure --no-tests=error -j"$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for leg in "${legs[@]}"; do
  echo "=== $leg"
  case $leg in
    release) build release -DCMAKE_BUILD_TYPE=RelWithDebInfo && ctest_leg release ;;
    asan) build asan -DCMAKE_BUILD_TYPE=Debug -DTZ6_SANITIZE=address && ctest_leg asan ;;
    tsan) build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ6_SANITIZE=thread && ctest_leg tsan ;;
    js)
      build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
      if compgen -G "tests/js/*.test.js" >/dev/null; then
        TZ6_BUILD_DIR=$PWD/build/release node --test tests/js/
      fi
      ;;
    windows)
      scripts/test-windows.sh
      ;;
    *) echo "unknown leg $leg" >&2; exit 2 ;;
  esac
done
echo "=== all passed"
