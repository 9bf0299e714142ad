#!/usr/bin/env bash
# The main job: the stand-in service and a desktop app talking through it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "The demo arrives with the pipe client; nothing to show yet."
