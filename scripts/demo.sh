#!/usr/bin/env bash
# The main job: the stand-in service and the apps talking through it, and a
# note kept encrypted with Krysel. Builds the libraries, then runs
# tools/demo/demo.js with a private pipe folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Brivel Krysel
pipe_dir=$(mktemp -d "${TMPDIR:-/tmp}/tz6-demo.XXXXXX")
trap 'rm -rf "$pipe_dir"' EXIT
TZ6_BUILD_DIR=$PWD/build/release WINPORT_PIPE_DIR=$pipe_dir node tools/demo/demo.js
