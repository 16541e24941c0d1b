#!/usr/bin/env bash
# The manual page names every option and environment variable qv-gray has.
# The options come from the program's own help (qv-gray and each command's
# --help), the environment variables from the names in its binary; the page
# is the one the build made. A page with an option or variable left out must
# fail the same check.
# Usage: man_page_test.sh QV_GRAY_COMMAND QV_GRAY_BINARY MAN_PAGE
set -euo pipefail
qv_gray=$1 binary=$2 page=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -s "$page" ] || fail "no manual page $page (the build makes it: target qv_man_page)"

# Option lines of the help start with a dash: "-h,--help", "--curve INT".
options=$(for command in "" describe chart apply web; do
  # shellcheck disable=SC2086
  "$qv_gray" $command --help
done | grep -E '^  -' | grep -oE '(^  |,)--?[a-z][a-z0-9-]*' | sed -E 's/^(  |,)//' | sort -u)
[ "$(wc -l <<< "$options")" -ge 15 ] || fail "too few options in qv-gray's help: $options"
grep -qx -- --threads <<< "$options" || fail "qv-gray's help has no --threads: $options"
variables=$(strings -a "$binary" | grep -xE 'QV_[A-Z0-9_]+' | sort -u || true)
[ -n "$variables" ] || fail "no QV_* names in $binary"

# The page as text: roff's escapes for minus and backslash resolved, font changes dropped.
text() { sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\f[BIRP]//g' "$1"; }

# missing PAGE: the options and variables the page does not name.
missing() {
  local name
  text "$1" > "$work/text"
  for name in $options $variables; do
    grep -qE -- "(^|[^A-Za-z0-9_-])${name}([^A-Za-z0-9_-]|$)" "$work/text" || echo "$name"
  done
}

absent=$(missing "$page")
[ -z "$absent" ] || fail "the manual page does not name: $absent"
for section in OPTIONS ENVIRONMENT; do grep -qx ".SH $section" "$page" || fail "no $section section"; done
echo "ok: the page names $(wc -w <<< "$options") options and $(wc -w <<< "$variables") environment variable(s)"

# The check finds a page that leaves one out.
for name in --threads --size QV_GRAY_CPU; do
  grep -vF -- "$(sed 's/-/\\-/g' <<< "$name")" "$page" > "$work/page.1"
  [ "$(missing "$work/page.1")" = "$name" ] || fail "a page without $name: missing reports '$(missing "$work/page.1")'"
done
echo "ok: a page without --threads, --size or QV_GRAY_CPU is caught"

# The page renders without warnings where man is installed.
if command -v man > /dev/null; then
  warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null || true)
  [ -z "$warnings" ] || fail "man warns: $warnings"
  echo "ok: man renders the page without warnings"
fi
