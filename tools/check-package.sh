#!/usr/bin/env bash
# Makes the Debian package of a build and checks it.
#
#   tools/check-package.sh [BUILD_DIR]            package, contents, control fields (seconds)
#   tools/check-package.sh --lintian [BUILD_DIR]  the same, then lintian
#   tools/check-package.sh --chroot [BUILD_DIR]   the same, then lintian, then the
#       package installed with its dependencies into a fresh Debian root made by
#       debootstrap from the mirror this machine's apt uses, and both programs
#       started there (needs root and the network; minutes the first time, the
#       root is kept in BUILD_DIR/package-root for the next run; /dev and
#       /dev/pts are bound into it while the programs run in a terminal)
#
# BUILD_DIR defaults to build/package, configured as a release build without
# tests. The tools come from tools/install-deps.sh with QLB_PACKAGE_TOOLS=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

level=quick
case "${1:-}" in
  --lintian) level=lintian; shift ;;
  --chroot) level=chroot; shift ;;
esac
dir=${1:-build/package}

fail() { echo "check-package: $*" >&2; exit 1; }

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DQLB_TESTS=OFF -DQLB_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target lhaqlb zipqlb qlb_man_pages qlb_changelog >/dev/null
rm -f "$dir"/qlb_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; fail "cpack failed"; }
deb=$(ls "$dir"/qlb_*.deb)
echo "== $deb"

# What the package holds: the two programs, their manual pages, the
# copyright and changelog, and nothing else.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF, $1, $2}' | LC_ALL=C sort)
expected="./usr/bin/lhaqlb -rwxr-xr-x root/root
./usr/bin/zipqlb -rwxr-xr-x root/root
./usr/share/doc/qlb/changelog.gz -rw-r--r-- root/root
./usr/share/doc/qlb/copyright -rw-r--r-- root/root
./usr/share/man/man1/lhaqlb.1.gz -rw-r--r-- root/root
./usr/share/man/man1/zipqlb.1.gz -rw-r--r-- root/root"
[ "$contents" = "$expected" ] || fail "unexpected contents:
$contents"

# Dependencies come from the shared libraries; DOSBox is only recommended.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for library in libc6 libncursesw6 libzip4 liblhasa0 libasound2 libdeflate0; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
grep -q dosbox <<<"$depends" && fail "DOSBox must not be a dependency: $depends"
grep -q dosbox <<<"$recommends" || fail "Recommends lacks DOSBox: $recommends"
for page in lhaqlb zipqlb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -dc | grep -q "^\.TH ${page^^} 1" \
    || fail "$page.1 is not a manual page of section 1"
done
# One version: the package's is the one both programs print.
version=$(dpkg-deb -f "$deb" Version)
for program in lhaqlb zipqlb; do
  printed=$("$dir/$program" --version)
  [ "$printed" = "$program $version" ] || fail "$program --version says \"$printed\", the package is $version"
done
# The licence travels with the package.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/qlb/copyright | grep -qx "License: Expat" \
  || fail "the copyright file names no Expat licence"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
placeholder_contact="@localhost>"
grep -qF "$placeholder_contact" <<<"$maintainer" \
  && echo "(the Maintainer is the placeholder \"$maintainer\"; --lintian fails until -DQLB_PACKAGE_CONTACT is set)"
echo "contents and control fields: ok"
[ "$level" = quick ] && exit 0

command -v lintian >/dev/null || fail "lintian is missing (QLB_PACKAGE_TOOLS=1 bash tools/install-deps.sh)"
echo "== lintian"
# Everything lintian says is shown; an error or a warning fails the check,
# whatever lintian's own exit status.
lintian_status=0
report=$(lintian "$deb" 2>&1) || lintian_status=$?
[ -z "$report" ] || printf '%s\n' "$report"
problems=$(grep -E '^[EW]: ' <<<"$report" || true)
# A package that names no one to answer for it is not one to publish.
hint=""
grep -qF "$placeholder_contact" <<<"$maintainer" \
  && hint="
the Maintainer is the placeholder \"$maintainer\": configure with -DQLB_PACKAGE_CONTACT='Name <address>'"
[ -z "$problems" ] && [ "$lintian_status" -eq 0 ] && [ -z "$hint" ] \
  || fail "lintian found problems (status $lintian_status):
${problems:-$report}$hint"
echo "lintian: ok"
[ "$level" = lintian ] && exit 0

command -v debootstrap >/dev/null || fail "debootstrap is missing (QLB_PACKAGE_TOOLS=1 bash tools/install-deps.sh)"
[ "$(id -u)" -eq 0 ] || fail "the chroot check needs root"
chroot_dir="$root/$dir/package-root"
if [ ! -x "$chroot_dir/usr/bin/apt-get" ]; then
  # The mirror and release this machine's apt already uses.
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list)
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "== debootstrap $suite"
  rm -rf "$chroot_dir"
  debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$dir/debootstrap.log" 2>&1 \
    || fail "debootstrap failed, see $dir/debootstrap.log"
fi
cp "$deb" "$chroot_dir/tmp/qlb.deb"
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
echo "== install in a clean root"
in_root dpkg --purge qlb >/dev/null 2>&1 || true
in_root apt-get update -qq
# dpkg -i alone cannot fetch the libraries; apt installs the package file
# with what it depends on, as a user's apt would.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/qlb.deb \
  >"$dir/chroot-install.log" 2>&1 || { cat "$dir/chroot-install.log"; fail "the package did not install"; }
in_root dpkg -s qlb | grep -q "^Status: install ok installed" || fail "qlb is not installed"
for program in lhaqlb zipqlb; do
  in_root "$program" --version
  in_root "$program" -h | grep -q "Usage: $program" || fail "$program -h"
done
# Without a terminal it refuses, with a message and a non-zero exit.
if in_root zipqlb </dev/null >/dev/null 2>&1; then fail "zipqlb started without a terminal"; fi
# In a pseudo-terminal of 80x25 (script, from the root's own util-linux) each
# program draws its menu and Q ends it with status 1, as it always ended.
mounted=()
unmount() { for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done; mounted=(); }
trap unmount EXIT
for m in dev dev/pts; do
  mount --bind "/$m" "$chroot_dir/$m"
  mounted+=("$chroot_dir/$m")
done
for program in lhaqlb zipqlb; do
  banner="Welcome to Lha Quilby"
  [ "$program" = zipqlb ] && banner="Welcome to Zip Quilby"
  in_root mkdir -p /tmp/menu
  status=0
  (sleep 1; printf q) | timeout 30 chroot "$chroot_dir" env -i PATH=/usr/bin:/bin HOME=/root TERM=xterm-256color \
    LANG=C.UTF-8 sh -c "cd /tmp/menu && script -qec 'stty rows 25 cols 80; $program s' /dev/null" \
    >"$dir/chroot-$program.out" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "$program in a terminal ended with status $status, see $dir/chroot-$program.out"
  grep -aq "$banner" "$dir/chroot-$program.out" || fail "$program drew no menu, see $dir/chroot-$program.out"
  echo "$program: menu drawn, Q ended it with status 1"
done
sleep 1  # the pseudo-terminal's last holder lets go
unmount
in_root dpkg --purge qlb >/dev/null
echo "clean root: installed, ran in a terminal, removed: ok"
