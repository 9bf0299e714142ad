#!/usr/bin/env bash
# Runs one Windows program under Wine with the settings of the Windows leg;
# the build's CMAKE_CROSSCOMPILING_EMULATOR. The prefix comes from the caller
# (scripts/test-windows.sh prepares one per run). Exits with the program's code.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  echo "wine-run.sh: no Wine prefix; run scripts/test-windows.sh" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
