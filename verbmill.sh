#!/usr/bin/env bash
# Sets up a Debian machine for Verbmill, builds it, and then starts the window
# (`./verbmill.sh start`) or runs every test (`./verbmill.sh test`).
set -euo pipefail
cd "$(dirname "$0")"

action=${1:-start}
case "$action" in
  start|test) ;;
  *) echo "usage: $0 start|test" >&2; exit 2 ;;
esac

# What the build (PCRE2 for the search options, libgit2 for the command line's ignore rules,
# help2man and scdoc for the manual pages), the tests and a window without a display need,
# and Qt's Russian translation, which the window loads for Qt's own dialogs.
packages=(cmake g++ make pkg-config qt6-base-dev libpcre2-dev libgit2-dev help2man scdoc
  qt6-translations-l10n fonts-dejavu-core xvfb xauth)
# The test's fuzz run, where clang is at hand, needs its libFuzzer runtime, which Debian's
# clang only recommends.
if [ "$action" = test ] && command -v clang++ >/dev/null 2>&1; then
  packages+=(libclang-rt-dev)
fi
# What the test's making and checking of the Debian packages needs (dpkg-shlibdeps, the two
# validators, lintian, and zsh to read the zsh completion).
if [ "$action" = test ]; then
  packages+=(dpkg-dev desktop-file-utils appstream lintian zsh)
fi
# The power-loss test's file systems (mkfs.xfs; mkfs.ext4, in base but named all the same) and
# the Perl that makes and checks its site (Digest::SHA is not in perl-base).
if [ "$action" = test ]; then
  packages+=(xfsprogs e2fsprogs perl)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
# Starting the window needs no benchmarks; the test build still makes them, so they keep
# compiling. Both use the same build folder.
if [ "$action" = test ]; then bench=ON; else bench=OFF; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERBMILL_BENCH="$bench"
cmake --build build -j"$jobs"

if [ "$action" = test ]; then
  QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs"
  # The Debian package of this build: made, unpacked and checked against its desktop entry.
  packaging/check-package.sh build
  # Where clang is at hand (Debian's brings libFuzzer), each fuzz target also runs for 30 s
  # in build-fuzz; a fault it finds fails the test.
  if command -v clang++ >/dev/null 2>&1; then
    tests/fuzz/run.sh build-fuzz 30
  fi
  exit 0
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the window in a virtual X server (xvfb-run)."
  exec xvfb-run -a build/app/verbmill
fi
exec build/app/verbmill
