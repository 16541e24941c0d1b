#!/usr/bin/env bash
# qv-gray against damaged and hostile plug-in files: every case ends in one
# line on stderr and exit status 1 (never a signal, never a hang, never a
# file left behind), and --help prints whatever the plug-in does.
# Usage: hostile_plugin_test.sh QV_GRAY NATIVE_LIBRARY [QV_GRAY_DLL [HOSTILE_NATIVE_FOLDER]]
# HOSTILE_NATIVE_FOLDER holds the misbehaving libraries of hostile_native_plugin.cpp.
set -uo pipefail
qv_gray=$1 native=$2 dll=${3:-} hostile=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# Under AddressSanitizer a fault in the plug-in's child would be its report and exit status 1;
# the cases below expect the signal, as a plain build sees it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A call that never returns is stopped by the child's budget of processor time
# or, on a machine too busy to give the child that much processor time within
# the parent's patience, by the parent: "$hang STEP" expects either, at STEP.
hang="(stopped)"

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
    "entry point that never returns|$hang the entry point (DLL_PROCESS_ATTACH)|spin.dll"
    # unicorn 2.0 aborts on this code: the plug-in process crashed (SIGABRT) during the entry point ...
    "entry point the emulator cannot translate|the entry point (DLL_PROCESS_ATTACH)|breaks-emulator.dll"
  )
fi

# A small picture made with the plug-in installed beside qv-gray, for the cases that filter.
"$qv_gray" chart --size 16 -o small.png || fail "no picture to filter"
if [ -n "$hostile" ]; then
  cases+=(
    "native table of wild pointers|crashed (SIGSEGV) during reading the table GetFilterTable returned|$hostile/wild-table.so"
    "native callback writing to address 0|crashed (SIGSEGV) during ProcessFrame|$hostile/null-write.so|apply"
    "native constructor calling _exit(0)|ended (exit status 0) during loading (the library's constructors)|$hostile/constructor-exits.so"
    "native constructor that loops|$hang loading (the library's constructors)|$hostile/constructor-loops.so|apply"
  )
fi

# Runs the plug-in file on describe, or on apply (small.png into out/), with a
# guard against hangs; the status is left in $status, out/ holds what was left.
run() {
  rm -rf out && mkdir out
  if [ "$2" = apply ]; then
    timeout 300 "$qv_gray" --plugin "$1" apply small.png out/filtered.png > stdout 2> stderr
  else
    timeout 300 "$qv_gray" --plugin "$1" describe > stdout 2> stderr
  fi
  status=$?
}

for c in "${cases[@]}"; do
  IFS='|' read -r name expected file command <<< "$c"
  run "$file" "${command:-describe}"
  [ "$status" = 1 ] || fail "$name: exit status $status"
  if [[ "$expected" = "$hang "* ]]; then
    grep -qE -- "did not return within its budget|did not answer in time and was stopped" stderr ||
      fail "$name: not stopped as a call that never returns: $(cat stderr)"
    expected=${expected#"$hang "}
  fi
  grep -qF -- "$expected" stderr || fail "$name: stderr lacks '$expected': $(cat stderr)"
  [ "$(wc -l < stderr)" = 1 ] || fail "$name: stderr is not one line: $(cat stderr)"
  [ -z "$(ls out)" ] || fail "$name: left $(ls out) behind"
done

# A plug-in that fails while the input stalls: qv-gray ends at once, not when the input delivers again.
if [ -n "$hostile" ]; then
  result=$(python3 "$here/../tools/stalled_input.py" --frames 1 -- \
             "$qv_gray" --plugin "$hostile/null-write.so" apply - - --threads 2)
  # Under qemu-user the crashed plug-in process's last words are qemu's own report of the signal.
  [ -n "${QV_UNDER_EMULATOR:-}" ] && result=${result%": qemu: uncaught target signal 11 (Segmentation fault) - core dumped"}
  case "$result" in
    "exit 1"$'\n'"qv-gray: "*"crashed (SIGSEGV) during ProcessFrame") ;;
    *) fail "a plug-in failing while the input stalls: $result" ;;
  esac
fi

# The real library with ten random bits flipped, over eight seeds: it works
# (exit 0 and a picture), or fails with one line (exit 1); nothing else.
for seed in $(seq 1 8); do
  python3 - "$native" flipped.so "$seed" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
rng = random.Random(int(sys.argv[3]))
for _ in range(10):
    bit = rng.randrange(len(data) * 8)
    data[bit // 8] ^= 1 << (bit % 8)
open(sys.argv[2], 'wb').write(data)
PY
  run flipped.so apply
  case "$status" in
    0) [ "$(ls out)" = filtered.png ] || fail "flipped bits, seed $seed: exit 0 but out/ holds '$(ls out)'" ;;
    1) [ "$(wc -l < stderr)" = 1 ] && [ -z "$(ls out)" ] \
         || fail "flipped bits, seed $seed: $(cat stderr), left '$(ls out)'" ;;
    *) fail "flipped bits, seed $seed: exit status $status: $(cat stderr)" ;;
  esac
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
