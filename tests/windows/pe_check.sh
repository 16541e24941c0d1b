#!/usr/bin/env bash
# What a 64-bit Windows plug-in asks of the system that loads it, read by
# objdump -p: a PE32+ file for x86-64, importing only from Windows' own DLLs
# (KERNEL32 and the system C runtime, msvcrt or the Universal CRT), never from
# a runtime DLL the user would lack (libstdc++, libgcc, libwinpthread), and
# exporting exactly the entry points of its host. HOST_DLLS are the host's
# own DLLs the plug-in may import besides (AviSynth+'s avisynth.dll, loaded
# by the host process before its plug-ins); each must then be imported.
# Usage: pe_check.sh OBJDUMP FILE "EXPORTS..." ["HOST_DLLS..."]
set -uo pipefail
objdump=$1 file=$2 expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort | xargs)
host_dlls=${4:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$file" ] || { echo "FAIL: no file $file" >&2; exit 1; }
dump=$("$objdump" -p "$file") || { echo "FAIL: $objdump cannot read $file" >&2; exit 1; }
grep -q "file format pei-x86-64" <<<"$dump" || fail "not a 64-bit x86 PE file: $(grep -m1 'file format' <<<"$dump")"
grep -q "^Magic.*020b" <<<"$dump" || fail "not PE32+"
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -x '[[:space:]]*DLL' >/dev/null || fail "not marked as a DLL"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr -d '\r' | xargs)
echo "imports from: $dlls"
[ -n "$dlls" ] || fail "imports nothing (not even KERNEL32): unexpected for a MinGW DLL"
for dll in $dlls; do
  lower=${dll,,}
  case "$lower" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) [[ " ${host_dlls,,} " == *" $lower "* ]] ||
      fail "imports from $dll, which is neither one of Windows' own DLLs nor its host's" ;;
  esac
done
for dll in $host_dlls; do
  [[ " ${dlls,,} " == *" ${dll,,} "* ]] || fail "does not import its host's $dll"
done

# The export table's name list: lines "[ ordinal] name" after "[Ordinal/Name Pointer] Table".
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
  sort | xargs)
echo "exports: $exports"
[ "$exports" = "$expected" ] || fail "exports \"$exports\", expected \"$expected\""

((failures == 0)) || { echo "$failures failure(s) in $file" >&2; exit 1; }
echo "ok: $file"
