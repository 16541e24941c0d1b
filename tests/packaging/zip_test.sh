#!/usr/bin/env bash
# The Windows zip: the very DLL the tests ran, the note on installing it and
# the licence, under one top-level folder, texts with Windows line ends.
# Usage: zip_test.sh PACKAGE.zip QV_GRAY_DLL
set -uo pipefail
zip=$1 dll=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

top=$(basename "$zip" .zip)
listing=$(unzip -Z1 "$zip") || { echo "FAIL: cannot read $zip" >&2; exit 1; }
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/qv_gray.dll")
[ "$(sort <<<"$listing")" = "$expected" ] || fail "the zip holds: $(echo $listing)"
cmp -s <(unzip -p "$zip" "$top/qv_gray.dll") "$dll" || fail "the zip's qv_gray.dll is not $dll"
for text in README.txt LICENSE.txt; do
  content=$(unzip -p "$zip" "$top/$text" | od -An -c)
  grep -q '\\r  \\n' <<<"$content" || fail "$text has no Windows line ends"
done
unzip -p "$zip" "$top/README.txt" | grep -q "qv_gray.dll" || fail "README.txt does not name the DLL"
unzip -p "$zip" "$top/LICENSE.txt" | grep -q "MIT License" || fail "LICENSE.txt is not the MIT licence"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $zip"
