#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need,
# only those that are missing. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev libzip-dev liblhasa-dev libasound2-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  liblzma-dev libzstd-dev libdeflate-dev
  zip unzip lhasa dosbox nasm tmux
  # The other tools that must read what we write.
  p7zip-full libarchive-tools jlha-utils
  # The fuzz targets: clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
)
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
