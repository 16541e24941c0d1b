#!/usr/bin/env bash
# qv-gray against damaged and hostile plug-in files: every case ends in one
# line on stderr and exit status 1 (never a signal, never a hang), and --help
# prints whatever the plug-in does.
# Usage: hostile_plugin_test.sh QV_GRAY NATIVE_LIBRARY [QV_GRAY_DLL]
set -uo pipefail
qv_gray=$1 native=$2 dll=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

head -c 20000 "$native" > cut.so
cp "$native" copy.so
printf 'hello, world' > text.bin
: > empty.bin
cases=(
  "native library cut short|damaged or cut short ELF file: segment|cut.so"
  "text|is neither a Windows DLL (PE, starting with MZ) nor an ELF shared library; it starts with hello, w|text.bin"
  "empty file|empty.bin: is empty, not a plug-in|empty.bin"
)
if [ -n "$dll" ]; then
  head -c 100 "$dll" > cut.dll
  # The DLL with its entry point's first bytes replaced.
  patch_entry() {
    python3 - "$dll" "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
sections, optional = struct.unpack_from('<H', data, pe + 6)[0], struct.unpack_from('<H', data, pe + 20)[0]
entry = struct.unpack_from('<I', data, pe + 24 + 16)[0]
for i in range(sections):
    va, raw_size, raw = struct.unpack_from('<III', data, pe + 24 + optional + 40 * i + 12)
    if va <= entry < va + raw_size:
        at = raw + entry - va
        code = bytes.fromhex(sys.argv[3])
        data[at:at + len(code)] = code
open(sys.argv[2], 'wb').write(data)
PY
  }
  patch_entry spin.dll ebfe
  patch_entry breaks-emulator.dll ffd8
  cases+=(
    "DLL cut short|cut.dll: malformed PE header at 0x80: reads past the end|cut.dll"
    "entry point that never returns|did not return within its budget|spin.dll"
    # unicorn 2.0 aborts on this code: the plug-in process crashed (SIGABRT) during the entry point ...
    "entry point the emulator cannot translate|the entry point (DLL_PROCESS_ATTACH)|breaks-emulator.dll"
  )
fi

for c in "${cases[@]}"; do
  IFS='|' read -r name expected file <<< "$c"
  "$qv_gray" --plugin "$file" describe > stdout 2> stderr
  status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status"
  grep -qF -- "$expected" stderr || fail "$name: stderr lacks '$expected': $(cat stderr)"
  [ "$(wc -l < stderr)" = 1 ] || fail "$name: stderr is not one line: $(cat stderr)"
done

# A library named without a slash is the file in the current folder.
"$qv_gray" --plugin copy.so describe > stdout 2> stderr && grep -q "^sliders: *3" stdout \
  || fail "--plugin copy.so in the current folder: $(cat stderr)"

if [ -n "$dll" ]; then
  "$qv_gray" --plugin spin.dll apply --help > stdout 2> stderr
  status=$?
  [ "$status" = 0 ] && grep -q -- "--curve" stdout && grep -q "default and range from the filter's table" stdout \
    || fail "apply --help with a plug-in that never loads: status $status, $(cat stderr)"
  "$qv_gray" --plugin breaks-emulator.dll --help > stdout 2> stderr \
    || fail "--help with a plug-in that breaks the emulator: $(cat stderr)"
fi

[ "$failures" = 0 ] && echo "all hostile plug-in cases passed"
exit "$((failures > 0))"
