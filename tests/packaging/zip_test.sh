#!/usr/bin/env bash
# The Windows zip: the very DLL the tests ran, the note on installing it and
# the licence, under one top-level folder, texts with Windows line ends; and
# beside them one folder per other host (WIN64_BUILD's windows-plugins/*.txt,
# cmake/QvWindowsPlugin.cmake) holding exactly that build's installed files:
# its 64-bit DLL, the very file built, importing only Windows' own DLLs and
# exporting only its host's entry points, and a README.txt on where to put it.
# Usage: zip_test.sh PACKAGE.zip QV_GRAY_DLL [WIN64_BUILD]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zip=$1 dll=$2 win64=${3:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# has_crlf TEXT_IN_ZIP: the text has lines, and every one ends in CR LF
has_crlf() { unzip -p "$zip" "$1" | awk '!/\r$/ { bad = 1 } END { exit bad || NR == 0 }'; }

top=$(basename "$zip" .zip)
listing=$(unzip -Z1 "$zip" | grep -v '/$') || { echo "FAIL: cannot read $zip" >&2; exit 1; }
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/qv_gray.dll")
if [ -n "$win64" ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  cmake --install "$win64" --prefix "$stage" >/dev/null || fail "cannot install $win64"
  expected=$( (echo "$expected"; cd "$stage" && find . -type f | sed "s|^\./|$top/|") | sort)
fi
[ "$(sort <<<"$listing")" = "$expected" ] ||
  fail "the zip holds: $(echo $listing); expected: $(echo $expected)"
cmp -s <(unzip -p "$zip" "$top/qv_gray.dll") "$dll" || fail "the zip's qv_gray.dll is not $dll"
for text in README.txt LICENSE.txt; do
  has_crlf "$top/$text" || fail "$text has no Windows line ends"
done
unzip -p "$zip" "$top/README.txt" | grep -q "qv_gray.dll" || fail "README.txt does not name the DLL"
unzip -p "$zip" "$top/LICENSE.txt" | grep -q "MIT License" || fail "LICENSE.txt is not the MIT licence"

if [ -n "$win64" ]; then
  manifests=("$win64"/windows-plugins/*.txt)
  [ -f "${manifests[0]}" ] || fail "$win64 made no plug-in for a Windows host"
  for manifest in "${manifests[@]}"; do
    [ -f "$manifest" ] || continue
    folder=$(basename "$manifest" .txt) built=$(sed -n 1p "$manifest") entry_points=$(sed -n 2p "$manifest")
    host_dlls=$(sed -n 3p "$manifest")
    name=$(basename "$built")
    cmp -s <(unzip -p "$zip" "$top/$folder/$name") "$built" || fail "the zip's $folder/$name is not $built"
    unzip -p "$zip" "$top/$folder/$name" >"$stage/check.dll"
    bash "$here/../windows/pe_check.sh" x86_64-w64-mingw32-objdump "$stage/check.dll" "$entry_points" "$host_dlls" >/dev/null ||
      fail "$folder/$name imports or exports what it may not (tests/windows/pe_check.sh)"
    has_crlf "$top/$folder/README.txt" || fail "$folder/README.txt has no Windows line ends"
    unzip -p "$zip" "$top/$folder/README.txt" | grep -q "$name" || fail "$folder/README.txt does not name $name"
    unzip -p "$zip" "$top/README.txt" | grep -q "^  $folder: " || fail "README.txt does not list the folder $folder"
  done
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $zip"
