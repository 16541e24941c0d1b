#!/usr/bin/env bash
# The README commands' install steps on a freshly installed Debian 12: for each
# of scripts/test, scripts/run and scripts/run package, its real install step
# (install_needs with its QV_*_NEEDS, from scripts/common.sh) runs in the clean
# root, and then every program that QV_PROGRAMS lists for that script's entries
# must be on PATH there. In the root of scripts/test, node (Debian's own when
# the root has no other) drives Chromium through the pinned puppeteer-core.
#
# First, without root, that the lists hang together: every QV_*_PACKAGES list
# has its line in QV_PROGRAMS, every entry of a QV_*_NEEDS is a list or "npm",
# and every list (or the npm step) that scripts/test, a stage script under
# tests/ (run.sh), scripts/run or scripts/package names is among that
# script's needs.
#
# The scripts share what they install, so the roots are stacked overlays: one
# layer with what all three install, then each script's layer on the largest
# earlier layer whose needs are a subset of its own (each script's own install
# step still runs on top and installs whatever is missing).
# Usage: programs_test.sh (needs root for the clean root; without, only the lists)
# QV_KEEP_ROOTS=1 keeps the layers (under build/clean-root/programs.*) for a look.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/common.sh"
set +e
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }; echo "ok: $*"; exit 0; }

scripts=(test run run-package run-package-arm64)
# scripts/run package --arm64 installs QV_RUN_PACKAGE_ARM64_NEEDS on top of scripts/run package's.
QV_RUN_PACKAGE_AND_ARM64_NEEDS=("${QV_RUN_PACKAGE_NEEDS[@]}" "${QV_RUN_PACKAGE_ARM64_NEEDS[@]}")
declare -A needs_of=([test]=QV_TEST_NEEDS [run]=QV_RUN_NEEDS [run-package]=QV_RUN_PACKAGE_NEEDS
                     [run-package-arm64]=QV_RUN_PACKAGE_AND_ARM64_NEEDS)
declare -A shown=([test]=scripts/test [run]=scripts/run [run-package]="scripts/run package"
                  [run-package-arm64]="scripts/run package --arm64")
declare -A files_of=([test]="scripts/test $(ls tests/*/run.sh 2>/dev/null | tr '\n' ' ')"
                     [run]=scripts/run [run-package]=scripts/package [run-package-arm64]=scripts/package)
needs() { local all="${needs_of[$1]}[@]"; echo "${!all}"; }
has() { local word=$1; shift; [[ " $* " == *" $word "* ]]; }

# ---- the lists
for list in $(compgen -A arrayvar QV_ | grep '_PACKAGES$'); do
  [ -n "${QV_PROGRAMS[$list]+set}" ] || fail "$list has no line in QV_PROGRAMS (scripts/common.sh)"
done
for script in "${scripts[@]}"; do
  for entry in $(needs "$script"); do
    if [ "$entry" != npm ] && ! compgen -A arrayvar | grep -qx "$entry"; then
      fail "${needs_of[$script]} names $entry, which is no list"
    fi
    [ -n "${QV_PROGRAMS[$entry]+set}" ] || fail "$entry (in ${needs_of[$script]}) has no line in QV_PROGRAMS"
  done
  for file in ${files_of[$script]}; do
    # web_test_modules is the npm step.
    for list in $(grep -v '^\s*#' "$file" | grep -oE 'QV_[A-Z0-9_]+_PACKAGES|web_test_modules' | sort -u); do
      [ "$list" = QV_NPM_PACKAGES ] || [ "$list" = web_test_modules ] && list=npm
      has "$list" $(needs "$script") || fail "$file installs $list, which ${needs_of[$script]} lacks"
    done
  done
done
((failures == 0)) || finish
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the install steps in a clean root need root (chroot and mounts)"
  finish "the package lists"
fi

# ---- the install steps in the clean root
source "$here/clean_root.sh"
base=$(clean_root_base) || exit 1
work=$(mktemp -d "$clean_root_cache/programs.XXXXXX")
[ "${QV_KEEP_ROOTS:-0}" = 1 ] && echo "keeping the layers in $work" || trap 'rm -rf "$work"' EXIT
# The sources the install steps read: the scripts and the page test's pinned modules.
mkdir -p "$work/src/scripts" "$work/src/tests/web"
cp scripts/common.sh "$work/src/scripts/"
cp tests/web/package.json tests/web/package-lock.json "$work/src/tests/web/"

# layer NAME ON NEEDS...: installs NEEDS (install_needs) in a layer over layer ON
# ("-": the base root); its chain of lower trees goes into chain[NAME].
declare -A chain=() layer_needs=() seconds=()
layer() {
  local name=$1 on=$2
  shift 2
  local lowers=$base
  [ "$on" = - ] || lowers="$work/$on/upper:${chain[$on]}"
  chain[$name]=$lowers layer_needs[$name]="$*"
  mkdir -p "$work/$name/upper"
  cp -a "$work/src" "$work/$name/upper/src"
  if [ "$on" = - ]; then
    # Looking for programs needs no manuals, documentation or translations:
    # dpkg leaves them out, which saves unpacking them and man-db's index.
    mkdir -p "$work/$name/upper/etc/dpkg/dpkg.cfg.d"
    printf 'path-exclude=/usr/share/%s/*\n' man doc info locale >"$work/$name/upper/etc/dpkg/dpkg.cfg.d/qv-no-docs"
  fi
  local start=$SECONDS
  clean_root_run "$work/$name" "$lowers" bash -c 'source /src/scripts/common.sh && install_needs "$@"' sh "$@" \
    >"$work/$name.log" 2>&1 || { tail -20 "$work/$name.log" >&2; fail "the install step of $name: $*"; return 1; }
  seconds[$name]=$((SECONDS - start))
  echo "$name: installed ${*} in ${seconds[$name]} s"
}
# in_layer NAME COMMAND...: runs COMMAND in the root of layer NAME, over a
# throw-away upper tree (the layer's own stays as its install step left it).
in_layer() {
  local name=$1 scratch
  shift
  scratch=$(mktemp -d "$work/scratch.XXXXXX")
  clean_root_run "$scratch" "$work/$name/upper:${chain[$name]}" "$@"
  local rc=$?
  rm -rf "$scratch"
  return $rc
}

# What all three install, once.
common=()
for entry in $(needs test); do
  in_all=1
  for script in "${scripts[@]}"; do has "$entry" $(needs "$script") || in_all=0; done
  ((in_all)) && common+=("$entry")
done
layer common - "${common[@]}" || finish

# Each script on the largest earlier layer whose needs it includes, smallest scripts first.
for script in $(for s in "${scripts[@]}"; do echo "$(needs "$s" | wc -w) $s"; done | sort -n | awk '{print $2}'); do
  on=common
  for done_layer in "${!layer_needs[@]}"; do
    subset=1
    for entry in ${layer_needs[$done_layer]}; do has "$entry" $(needs "$script") || subset=0; done
    ((subset)) && (($(wc -w <<<"${layer_needs[$done_layer]}") > $(wc -w <<<"${layer_needs[$on]}"))) && on=$done_layer
  done
  layer "$script" "$on" $(needs "$script") || continue
  programs=()
  for entry in $(needs "$script"); do programs+=(${QV_PROGRAMS[$entry]}); done
  missing=$(in_layer "$script" sh -c 'for p; do command -v "$p" >/dev/null || echo "$p"; done' sh "${programs[@]}")
  [ -z "$missing" ] || fail "after the install step of ${shown[$script]}, missing: $(echo $missing)"
  # A script that builds the arm64 .deb: dpkg-shlibdeps finds the arm64 package of
  # every library an arm64 C++ program linked as qv-gray is (libpng, libm) needs.
  arm64=1
  for entry in "${QV_RUN_PACKAGE_ARM64_NEEDS[@]}"; do has "$entry" $(needs "$script") || arm64=0; done
  if ((arm64)); then
    depends=$(in_layer "$script" sh -c 'set -e; cd "$(mktemp -d)"; mkdir debian; : > debian/control
      printf "%s\n" "#include <png.h>" "#include <cmath>" "#include <string>" \
        "int main(int argc, char** argv) { std::string s(argv[0]);" \
        "  return int(png_access_version_number() + std::lround(std::sqrt(argc)) + s.size()); }" > probe.cpp
      aarch64-linux-gnu-g++ -O1 probe.cpp -o probe -lpng
      DEB_HOST_ARCH=arm64 dpkg-shlibdeps -O -e probe' 2>&1)
    for library in libc6 libstdc++6 libpng16-16; do
      [[ "$depends" == *"shlibs:Depends="*"$library "* ]] ||
        { fail "after the install step of ${shown[$script]}, the arm64 .deb's dependencies: $depends"; break; }
    done
  fi
done

# The page test's modules under the node that the root has: Chromium shows a page.
if [ -n "${layer_needs[test]:-}" ]; then
  cat >"$work/test/upper/src/tests/web/smoke.mjs" <<'EOF'
import puppeteer from 'puppeteer-core';
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage();
await page.setContent('<p id="x">qv</p>');
const text = await page.$eval('#x', (e) => e.textContent);
await browser.close();
if (text !== 'qv') throw new Error(`the page says ${text}`);
EOF
  versions=$(in_layer test sh -c 'echo "node $(node --version), npm $(npm --version)"')
  in_layer test sh -c 'cd /src/tests/web && node smoke.mjs' >"$work/smoke.log" 2>&1 &&
    echo "puppeteer-core drives Chromium under $versions" ||
    { cat "$work/smoke.log" >&2; fail "puppeteer-core under $versions"; }
fi
total=0
for n in "${!seconds[@]}"; do total=$((total + seconds[$n])); done
finish "every program the scripts call is there after their install steps (install steps $total s:$(for n in common "${scripts[@]}"; do printf ' %s %s s' "$n" "${seconds[$n]:-?}"; done))"
