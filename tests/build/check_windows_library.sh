#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the status writer's DLL (brightrelay_status.dll): PE format and bitness, no link time in
# its header, imports of KERNEL32.dll and the C runtime (msvcrt.dll) alone, and exports that are
# exactly the functions its header declares (BRIGHTRELAY_STATUS_API), nothing of its insides.
# Usage: check_windows_library.sh <brightrelay_status.dll> <pe32|pe32+> <brightrelay_status.h>
set -euo pipefail
dll=$1
want_format=$2
header=$3
[[ -f $dll ]] || { echo "missing: $dll (build the win32/win64 presets first)"; exit 1; }
case $want_format in
  pe32) objdump=i686-w64-mingw32-objdump; magic=010b ;;
  pe32+) objdump=x86_64-w64-mingw32-objdump; magic=020b ;;
  *) echo "unknown format $want_format"; exit 2 ;;
esac
headers=$(TZ=UTC $objdump -p "$dll")
fail=0
grep -q "^Magic[[:space:]]*$magic" <<<"$headers" || { echo "not a $want_format image"; fail=1; }
grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
  { echo "the PE header holds a link time: $(grep '^Time/Date' <<<"$headers")"; fail=1; }
dlls=$(grep -i 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$dlls")"
while read -r name; do
  case ${name,,} in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "unexpected import: $name"; fail=1 ;;
  esac
done <<<"$dlls"
# The export table's names: the lines "[ n] name" after "[Ordinal/Name Pointer] Table".
exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
declared=$(grep -oE 'BRIGHTRELAY_STATUS_API [^(]*\b(brightrelay_status_[a-z0-9_]+)\(' "$header" |
  grep -oE 'brightrelay_status_[a-z0-9_]+\($' | tr -d '(' | sort)
[[ -n $declared ]] || { echo "no functions declared in $header"; fail=1; }
if [[ $exported != "$declared" ]]; then
  echo "exports differ from the header's functions:"
  diff <(echo "$declared") <(echo "$exported") || true
  fail=1
fi
echo "exports: $(tr '\n' ' ' <<<"$exported")"
echo "size: $(stat -c %s "$dll") bytes"
exit $fail
