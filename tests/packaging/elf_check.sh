#!/usr/bin/env bash
# What an ELF plug-in asks of the system that loads it: every NEEDED library
# must be in the allowed list, and the defined dynamic symbols must be exactly
# the required exports plus any of the optional ones.
# Usage: elf_check.sh FILE "ALLOWED NEEDED..." "REQUIRED EXPORTS..." ["OPTIONAL EXPORTS..."]
set -uo pipefail
file=$1 allowed=" $2 " required=$3 optional=${4:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$file" ] || { echo "FAIL: no file $file" >&2; exit 1; }
needed=$(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
for lib in $needed; do
  [[ "$allowed" == *" $lib "* ]] || fail "needs $lib (allowed:$allowed)"
done

# Defined, globally visible dynamic symbols (Num Value Size Type Bind Vis Ndx Name).
exports=$(readelf --dyn-syms -W "$file" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") &&
       ($6 == "DEFAULT" || $6 == "PROTECTED") { sub(/@.*/, "", $8); print $8 }' | sort -u)
echo "exports: $(echo $exports)"
for sym in $required; do
  grep -qx "$sym" <<<"$exports" || fail "does not export $sym"
done
for sym in $exports; do
  [[ " $required $optional " == *" $sym "* ]] || fail "exports $sym, which is not part of its interface"
done

((failures == 0)) || { echo "$failures failure(s) in $file" >&2; exit 1; }
echo "ok: $file"
