# Sourced by the package tests: a freshly installed Debian 12 to try things in.
# The base root (debootstrap minbase, with the sources a fresh install has:
# bookworm, bookworm-updates, bookworm-security) is made once and kept under
# QV_CLEAN_ROOT_CACHE (default build/clean-root). The .deb files of every root
# are kept beside it in debs/, first filled with hard links to the host's apt
# archive, so that a package this machine already fetched is not fetched again.
# Everything here needs root (debootstrap, chroot, mounts).

clean_root_suite=bookworm
clean_root_mirror=${QV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
clean_root_security_mirror=${QV_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
clean_root_cache=$(realpath -m "${QV_CLEAN_ROOT_CACHE:-build/clean-root}")
clean_root_debs=$clean_root_cache/debs

# clean_root_seed_debs: links the host's cached .deb files into debs/ (copies
# them when the cache is on another file system).
clean_root_seed_debs() {
  mkdir -p "$clean_root_debs/partial" "$clean_root_cache/npm"
  compgen -G '/var/cache/apt/archives/*.deb' >/dev/null || return 0
  cp -nl /var/cache/apt/archives/*.deb "$clean_root_debs/" 2>/dev/null ||
    cp -n /var/cache/apt/archives/*.deb "$clean_root_debs/"
}

# clean_root_base: prints the base root's path, making the root first if needed.
clean_root_base() {
  local base=$clean_root_cache/$clean_root_suite
  clean_root_seed_debs
  if [ ! -f "$base/.complete" ]; then
    echo "making a clean $clean_root_suite root in $base (once)" >&2
    rm -rf "$base" "$base.new"
    debootstrap --variant=minbase --cache-dir="$clean_root_debs" "$clean_root_suite" "$base.new" \
      "$clean_root_mirror" >"$clean_root_cache/debootstrap.log" 2>&1 ||
      { echo "FAIL: debootstrap (see $clean_root_cache/debootstrap.log)" >&2; return 1; }
    cat >"$base.new/etc/apt/sources.list" <<EOF
deb $clean_root_mirror $clean_root_suite main
deb $clean_root_mirror $clean_root_suite-updates main
deb $clean_root_security_mirror $clean_root_suite-security main
EOF
    # A throw-away system: dpkg need not sync every file it unpacks.
    echo force-unsafe-io >"$base.new/etc/dpkg/dpkg.cfg.d/qv-unsafe-io"
    clean_root_run "$base.new" - apt-get update -qq >"$clean_root_cache/apt-update.log" 2>&1 ||
      { echo "FAIL: apt-get update in the clean root (see $clean_root_cache/apt-update.log)" >&2; return 1; }
    touch "$base.new/.complete"
    mv "$base.new" "$base"
  fi
  echo "$base"
}

# clean_root_run DIR LOWERS COMMAND...: runs COMMAND as root in a chroot with a
# clean environment, /proc, a /dev/shm, debs/ as apt's archive and a kept npm
# cache. With LOWERS "-" the root is DIR itself; otherwise it is an overlay of
# the trees in LOWERS (colon-separated, the first on top) whose changes go to
# DIR/upper, so that DIR/upper can later serve as a lower tree itself. The
# mounts live in a mount namespace of their own and go with the command.
# Certificate authorities that node is told to trust here (NODE_EXTRA_CA_CERTS,
# as behind a TLS-inspecting proxy) are trusted by node there too.
clean_root_run() {
  local dir=$1 lowers=$2
  shift 2
  mkdir -p "$clean_root_debs/partial" "$clean_root_cache/npm"
  if [ "$lowers" != - ]; then mkdir -p "$dir/root" "$dir/upper" "$dir/work"; fi
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    dir=$1 lowers=$2 debs=$3 npm=$4 extra_ca=$5
    shift 5
    root=$dir
    if [ "$lowers" != - ]; then
      root=$dir/root
      mount -t overlay overlay -o "lowerdir=$lowers,upperdir=$dir/upper,workdir=$dir/work" "$root"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mkdir -p "$root/dev/shm" "$root/root/.npm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount --bind "$debs" "$root/var/cache/apt/archives"
    mount --bind "$npm" "$root/root/.npm"
    ca=
    if [ -n "$extra_ca" ] && [ -f "$extra_ca" ]; then
      mkdir -p "$root/etc/ssl" && cp "$extra_ca" "$root/etc/ssl/qv-extra-ca.crt"
      ca=NODE_EXTRA_CA_CERTS=/etc/ssl/qv-extra-ca.crt
    fi
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LC_ALL=C.UTF-8 $ca "$@"' \
    sh "$dir" "$lowers" "$clean_root_debs" "$clean_root_cache/npm" "${NODE_EXTRA_CA_CERTS:-}" "$@"
}
