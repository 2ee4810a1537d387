#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a MinGW build of the program: PE format and bitness, GUI subsystem, no link time in the
# header, that it imports nothing but KERNEL32.dll and the C runtime (msvcrt.dll): no libstdc++,
# libgcc or pthread DLLs; and its resources (pe_resources.py): the application manifest
# (asInvoker, the supported Windows versions, no active code page) and the version resource,
# which must carry the project version; and that the shipped 32-bit program stays under 56 KiB.
# A console program (the status command) is checked the same way, as a console program, its
# resources naming it. A library (the status writer's DLL) is checked for its format, link time
# and imports, and for exports that are exactly the functions its header declares
# (BRIGHTRELAY_STATUS_API), nothing of its insides.
# Usage: check_windows_program.sh <brightrelay.exe> <pe32|pe32+> <project version> [gui|console]
#        check_windows_program.sh <brightrelay_status.dll> <pe32|pe32+> <project version> library <header>
set -euo pipefail
exe=$1
want_format=$2
want_version=$3
subsystem=${4:-gui}
header=${5:-}
[[ -f $exe ]] || { echo "missing: $exe (build the win32/win64 presets first)"; exit 1; }
case $want_format in
  pe32) objdump=i686-w64-mingw32-objdump; want_magic="PE32 executable" ;;
  pe32+) objdump=x86_64-w64-mingw32-objdump; want_magic="PE32+ executable" ;;
  *) echo "unknown format $want_format"; exit 2 ;;
esac
headers=$(TZ=UTC $objdump -p "$exe")  # in UTC: objdump shows the PE time stamp in local time
fail=0
if [[ $want_format == pe32 ]]; then
  grep -q '^Magic[[:space:]]*010b' <<<"$headers" || { echo "not a PE32 (32-bit) image"; fail=1; }
else
  grep -q '^Magic[[:space:]]*020b' <<<"$headers" || { echo "not a PE32+ (64-bit) image"; fail=1; }
fi
case $subsystem in
  gui) want_subsystem=2 ;;
  console|library) want_subsystem=3 ;;
  *) echo "unknown subsystem $subsystem"; exit 2 ;;
esac
grep -Eq "^Subsystem[[:space:]]+0*$want_subsystem[[:space:]]" <<<"$headers" ||
  { echo "not a $subsystem-subsystem image"; grep '^Subsystem' <<<"$headers"; fail=1; }
dlls=$(grep -i 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$dlls")"
while read -r dll; do
  case ${dll,,} in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "unexpected import: $dll"; fail=1 ;;
  esac
done <<<"$dlls"
grep -qi '^kernel32.dll$' <<<"$dlls" || { echo "KERNEL32.dll not imported"; fail=1; }
# A link time would make every build of the same commit differ.
grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
  { echo "the PE header holds a link time: $(grep '^Time/Date' <<<"$headers")"; fail=1; }
if [[ $subsystem == library ]]; then
  # The export table's names: the lines "[ n] name" after "[Ordinal/Name Pointer] Table".
  exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  declared=$(grep -oE 'BRIGHTRELAY_STATUS_API [^(]*\bbrightrelay_status_[a-z0-9_]+\(' "$header" |
    grep -oE 'brightrelay_status_[a-z0-9_]+\($' | tr -d '(' | sort)
  if [[ -z $declared || $exported != "$declared" ]]; then
    echo "exports differ from the functions $header declares:"
    diff <(echo "$declared") <(echo "$exported") || true
    fail=1
  fi
  echo "exports: $(tr '\n' ' ' <<<"$exported")"
else
  python3 "$(dirname "$0")/pe_resources.py" "$exe" "$want_version" "$(basename "$exe")" || fail=1
fi
size=$(stat -c %s "$exe")
echo "size: $size bytes ($want_magic)"
# The shipped program (the 32-bit GUI one) stays under 56 KiB.
if [[ $want_format == pe32 && $subsystem == gui ]] && ((size >= 56 * 1024)); then
  echo "the shipped program is $size bytes, not under 56 KiB ($((56 * 1024)) bytes)"
  fail=1
fi
exit $fail
