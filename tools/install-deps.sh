#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those. Needs root
# (or sudo) when something is missing.
#
#   tools/install-deps.sh          building and running, and everything the
#                                  tests, benchmarks and fuzz targets use
#                                  (tools/test.sh)
#   tools/install-deps.sh --demo   building and running only (tools/run-demo.sh)
set -euo pipefail

# To build both programs and run them: the compiler and build tools, the
# libraries, DOSBox for the DOS programs and nasm for the demo's DOS program.
packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev libzip-dev liblhasa-dev libasound2-dev zlib1g-dev
  liblzma-dev libzstd-dev libdeflate-dev
  dosbox nasm
)
case "${1:-}" in
  --demo) ;;
  "")
    packages+=(
      # The tests, the end-to-end terminal and the benchmarks.
      libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux
      # The other tools that must read what we write.
      zip unzip lhasa p7zip-full libarchive-tools jlha-utils
      # The disc image the DOSBox tests mount.
      xorriso
      # The fuzz targets: clang and its libFuzzer runtime.
      clang libclang-rt-14-dev
    )
    ;;
  *) echo "usage: install-deps.sh [--demo]" >&2; exit 2 ;;
esac
if [ "${QLB_BENCH_TOOLS:-0}" = 1 ]; then
  packages+=(hyperfine)
fi
# What tools/check-package.sh needs to make the Debian package and check it.
if [ "${QLB_PACKAGE_TOOLS:-0}" = 1 ]; then
  packages+=(dpkg-dev fakeroot lintian debootstrap)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
