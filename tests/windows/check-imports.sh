#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not part of Windows:
# the programs are linked statically, so that nothing (no MinGW runtime, no
# zlib1.dll) has to lie beside them.
#   check-imports.sh <objdump> <exe>...
set -euo pipefail
objdump="$1"
shift
system="kernel32 msvcrt advapi32 shell32 ole32 oleaut32 user32 gdi32 shlwapi ws2_32 bcrypt crypt32 winhttp
rpcrt4 comctl32 comdlg32 version userenv secur32 ntdll"
status=0
for exe in "$@"; do
  while read -r dll; do
    name="$(echo "${dll%.dll}" | tr '[:upper:]' '[:lower:]')"
    if ! grep -qw -- "$name" <<<"$system"; then
      echo "$exe imports $dll, which is not part of Windows" >&2
      status=1
    fi
  done < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
exit "$status"
