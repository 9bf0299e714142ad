#!/usr/bin/env bash
# The main job: the stand-in service and the apps talking through it (two on
# Brivel, a calendar on TzOfficeSdk), and a note kept encrypted with Krysel.
# Builds the three libraries, then runs tools/demo/demo.js with a private
# pipe folder, drive C: and registry.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Brivel Krysel TzOfficeSdk
work=$(mktemp -d "${TMPDIR:-/tmp}/tz6-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/pipes"
# The folder the addon's log files go to; it never creates it itself.
mkdir -p "$work/drive_c/ProgramData/Ziviz/Palvorin/log/usr"
TZ6_BUILD_DIR=$PWD/build/release WINPORT_PIPE_DIR=$work/pipes WINPORT_DRIVE_C=$work/drive_c \
  WINPORT_REGISTRY=$work/registry.sqlite3 node tools/demo/demo.js
