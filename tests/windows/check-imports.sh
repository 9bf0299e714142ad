#!/usr/bin/env bash
# check-imports.sh <objdump> <binary> [extra allowed DLL]...
# Fails when the binary imports a DLL that is neither a Windows system DLL
# nor one of the extra names (e.g. the host executable of an addon).
set -euo pipefail
objdump=$1 binary=$2
shift 2

system='kernel32 kernelbase ntdll advapi32 user32 gdi32 ws2_32 mswsock wtsapi32 secur32
  sspicli bcrypt ncrypt crypt32 rpcrt4 ole32 oleaut32 shell32 shlwapi userenv iphlpapi
  version dbghelp msvcrt ucrtbase'
allowed=" $(echo $system "$*" | tr 'A-Z;' 'a-z ' | sed 's/\.dll//g') "

dlls=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
[ -n "$dlls" ] || { echo "$binary: no imports found" >&2; exit 1; }
bad=()
while read -r dll; do
  name=$(echo "$dll" | tr 'A-Z' 'a-z')
  name=${name%.dll}
  case $name in api-ms-win-*) continue ;; esac
  [[ $allowed == *" $name "* ]] || bad+=("$dll")
done <<<"$dlls"
if ((${#bad[@]})); then
  echo "$(basename "$binary") imports non-system DLLs: ${bad[*]}" >&2
  exit 1
fi
echo "$(basename "$binary"): $(echo $dlls)"
