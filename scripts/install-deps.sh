#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test docx-translator.
# Idempotent: packages already present are left alone. Uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  qtbase5-dev qt5keychain-dev libsecret-1-0
  libzip-dev libdeflate-dev libpugixml-dev libcpp-httplib-dev libssl-dev
  gnome-keyring dbus dbus-x11 libglib2.0-bin
  fonts-noto-cjk
)
# --test: what the test suite, fuzzers and benchmarks need on top.
# --package: what building the .deb needs (cpack hands ELF files, found with file,
# to dpkg-shlibdeps from dpkg-dev).
for arg in "$@"; do
  case "$arg" in
    --test) packages+=(xvfb xauth clang libclang-rt-14-dev python3-docx dpkg-dev file) ;;
    --package) packages+=(dpkg-dev file) ;;
    *) echo "usage: $0 [--test] [--package]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
