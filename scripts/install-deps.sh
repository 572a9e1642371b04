#!/usr/bin/env bash
# Installs the Debian packages docx-translator's commands need: with no option what building and
# running it needs; each option adds what one more command needs, and that command asks for it.
#   --test        the test suite and the check scripts (scripts/run-tests.sh, check-*.sh)
#   --fuzz        clang with its libFuzzer and sanitizer runtimes (scripts/fuzz.sh)
#   --bench       python-docx, the reference of the document benchmark (scripts/bench.sh)
#   --package     building the .deb (scripts/package.sh)
#   --screenshot  an X server and ImageMagick (scripts/screenshot.sh)
#   --copies      LibreOffice, poppler and python-docx, which read the copies
#                 (scripts/check-copies.sh, scripts/render-mode-examples.sh)
# Idempotent: when everything is present already, apt is not run at all. Works on Debian and
# Ubuntu, as root or as a user who may use sudo.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  qtbase5-dev qt5keychain-dev libsecret-1-0 libqt5sql5-sqlite libqt5sql5-psql
  libzip-dev zlib1g-dev libdeflate-dev libpugixml-dev libcpp-httplib-dev libssl-dev
  gnome-keyring dbus dbus-x11 libglib2.0-bin
  fonts-noto-cjk qttranslations5-l10n
)
fuzz=0
for arg in "$@"; do
  case "$arg" in
    # lupdate (qttools5-dev-tools) and clang-format for the check scripts; zip writes
    # the Info-ZIP variants the document tests open.
    # translate-toolkit reads and writes the TMX files of the exchange's tests. PostgreSQL
    # and openssl: the team memory's tests start a server of their own, with a
    # certificate made for them.
    --test) packages+=(qttools5-dev-tools clang-format python3 zip translate-toolkit postgresql openssl) ;;
    --fuzz) packages+=(clang) fuzz=1 ;;
    --bench) packages+=(python3-docx postgresql openssl) ;;
    # cpack hands ELF files, found with file, to dpkg-shlibdeps from dpkg-dev.
    --package) packages+=(dpkg-dev file) ;;
    --screenshot) packages+=(xvfb xauth imagemagick) ;;
    --copies) packages+=(libreoffice-writer-nogui poppler-utils python3-docx) ;;
    *)
      echo "usage: $0 [--test] [--fuzz] [--bench] [--package] [--screenshot] [--copies]" >&2
      exit 2
      ;;
  esac
done

# sudo resets the environment: the frontend setting goes through env.
export DEBIAN_FRONTEND=noninteractive
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo env DEBIAN_FRONTEND=noninteractive); fi

updated=0
apt_update_once() {
  if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    echo "install-deps.sh: not root and no sudo: as root, apt-get install $*" >&2
    exit 1
  fi
  if [ "$updated" -eq 0 ]; then
    "${as_root[@]}" apt-get update -q
    updated=1
  fi
}
apt_install() {
  apt_update_once "$@"
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "$@"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_install "${missing[@]}"
fi

# The fuzzers link clang's own libFuzzer and sanitizer runtimes, which live in clang's resource
# directory. Newer releases ship them apart as libclang-rt-N-dev for clang N (Debian 12 does);
# older ones put them in the packages clang itself depends on.
clang_runtime_present() {
  local lib="$1/lib"
  [ -n "$(find -L "$lib" -name 'libclang_rt.fuzzer*.a' -print -quit 2>/dev/null)" ] &&
    [ -n "$(find -L "$lib" -name 'libclang_rt.asan*.a' -print -quit 2>/dev/null)" ] &&
    [ -n "$(find -L "$lib" -name 'libclang_rt.ubsan*.a' -print -quit 2>/dev/null)" ]
}
if [ "$fuzz" -eq 1 ]; then
  resource_dir=$(clang++ -print-resource-dir)
  if ! clang_runtime_present "$resource_dir"; then
    # The resource directory is named for clang's version: .../clang/14.0.6, or .../clang/16.
    major=$(basename "$resource_dir" | cut -d. -f1)
    runtime="libclang-rt-$major-dev"
    apt_update_once "$runtime"
    why="there is no package $runtime"
    if apt-cache show --no-all-versions "$runtime" 2>/dev/null | grep -q '^Package:'; then
      apt_install "$runtime"
      why="$runtime did not bring it"
    fi
    clang_runtime_present "$resource_dir" || {
      echo "install-deps.sh: clang $major has no libFuzzer/sanitizer runtime in $resource_dir/lib," \
        "and $why" >&2
      exit 1
    }
  fi
fi
