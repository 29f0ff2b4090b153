#!/usr/bin/env bash
# Builds the Debian package in an already built CMake folder and checks it: unpacked with
# dpkg-deb, the programs and icons must be where the desktop entry says, the entry must pass
# desktop-file-validate and the AppStream metadata appstreamcli, the manual pages, completions,
# copyright and changelog must be there, and lintian must report no error. Any failure ends
# the script with a message and a non-zero status.
#   packaging/check-package.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
failures=0
Fail() {
  echo "check-package: FAILED: $*" >&2
  failures=$((failures + 1))
}
Ok() { echo "check-package: ok: $*"; }

for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check-package: FAILED: $tool is missing" >&2; exit 1; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "check-package: FAILED: no CPackConfig.cmake in $build (configure and build it first)" >&2; exit 1; }

# An old package of another version must not be the one checked.
rm -f "$build"/package/verbmill_*.deb
cmake --build "$build" --target package
debs=("$build"/package/verbmill_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-package: FAILED: expected one verbmill_*.deb in $build/package" >&2; exit 1; }
deb=${debs[0]}
echo "check-package: $deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# The control fields: name, version from project() with the packaging's Debian revision, a
# Depends line computed from the programs.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
case "$(dpkg-deb -f "$deb" Version)" in
  "$version"-[0-9]*) Ok "Version: $(dpkg-deb -f "$deb" Version)" ;;
  *) Fail "Version $(dpkg-deb -f "$deb" Version) is not $version with a Debian revision" ;;
esac
[ "$(dpkg-deb -f "$deb" Package)" = verbmill ] && Ok "Package: verbmill" || Fail "Package is not verbmill"
depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: Depends: $depends"
case "$depends" in
  *libqt6widgets6*) Ok "Depends names the Qt libraries" ;;
  *) Fail "Depends does not name libqt6widgets6 (dpkg-shlibdeps did not run?)" ;;
esac
case "$depends" in
  *qt6-translations-l10n*) Ok "Depends names Qt's translations" ;;
  *) Fail "Depends does not name qt6-translations-l10n (the window's Russian dialogs)" ;;
esac

desktop="$root/usr/share/applications/verbmill.desktop"
if [ ! -f "$desktop" ]; then
  Fail "no usr/share/applications/verbmill.desktop"
else
  if desktop-file-validate "$desktop"; then Ok "desktop-file-validate"; else Fail "desktop-file-validate"; fi
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -n 1)
  icon=$(sed -n 's/^Icon=//p' "$desktop" | head -n 1)
  if [ -n "$exec_name" ] && [ -x "$root/usr/bin/$exec_name" ]; then
    Ok "Exec=$exec_name is usr/bin/$exec_name"
  else
    Fail "Exec=$exec_name is not an executable under usr/bin"
  fi
  if [ -z "$icon" ]; then
    Fail "the desktop entry has no Icon"
  else
    for size in 16 32 48 64 128 256; do
      png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
      if [ ! -f "$png" ]; then
        Fail "no icon usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
        continue
      fi
      # A PNG's width and height are the big-endian words at bytes 16 and 20 (IHDR).
      signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
      width=$((16#$(od -An -tx1 -j16 -N4 "$png" | tr -d ' \n')))
      height=$((16#$(od -An -tx1 -j20 -N4 "$png" | tr -d ' \n')))
      if [ "$signature" = 89504e470d0a1a0a ] && [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ]; then
        Ok "icon ${size}x${size}"
      else
        Fail "usr/share/icons/hicolor/${size}x${size}/apps/$icon.png is not a ${size}x${size} PNG (${width}x${height})"
      fi
    done
    svg="$root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
    if [ -f "$svg" ] && grep -q '<svg' "$svg"; then Ok "icon scalable"; else Fail "no SVG icon usr/share/icons/hicolor/scalable/apps/$icon.svg"; fi
  fi
fi

# Every program the build made is in the package.
for program in app/verbmill cli/verbmill-cli; do
  if [ -x "$build/$program" ]; then
    name=$(basename "$program")
    [ -x "$root/usr/bin/$name" ] && Ok "usr/bin/$name" || Fail "the build made $name but usr/bin/$name is missing"
  fi
done
if [ -x "$root/usr/bin/verbmill-cli" ]; then
  if out=$("$root/usr/bin/verbmill-cli" --version 2>&1) && [[ "$out" == *"$version"* ]]; then
    Ok "usr/bin/verbmill-cli --version: $out"
  else
    Fail "usr/bin/verbmill-cli --version printed: $out"
  fi
fi

# The documents of a Debian package: a manual page for each program, the completions where
# the shells look, the copyright and the changelog (gzipped, as Debian keeps them).
for program in verbmill verbmill-cli; do
  if [ -x "$root/usr/bin/$program" ]; then
    page="$root/usr/share/man/man1/$program.1.gz"
    if [ -f "$page" ] && zcat "$page" | grep -q '^\.TH'; then Ok "man page $program(1)"; else Fail "no manual page usr/share/man/man1/$program.1.gz"; fi
  fi
done
if [ -x "$root/usr/bin/verbmill-cli" ]; then
  bashc="$root/usr/share/bash-completion/completions/verbmill-cli"
  [ -f "$bashc" ] && bash -n "$bashc" && Ok "bash completion" || Fail "no bash completion usr/share/bash-completion/completions/verbmill-cli"
  [ -f "$root/usr/share/zsh/vendor-completions/_verbmill-cli" ] && Ok "zsh completion" || Fail "no zsh completion usr/share/zsh/vendor-completions/_verbmill-cli"
fi
[ -f "$root/usr/share/doc/verbmill/copyright" ] && Ok "copyright" || Fail "no usr/share/doc/verbmill/copyright"
if gzip -t "$root/usr/share/doc/verbmill/changelog.Debian.gz" 2>/dev/null; then Ok "changelog.Debian.gz"; else Fail "no usr/share/doc/verbmill/changelog.Debian.gz"; fi

# Lintian's errors fail the check; its warnings are shown.
if lintian --fail-on error "$deb"; then Ok "lintian: no error"; else Fail "lintian reports an error"; fi

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ! -f "${metainfo[0]}" ]; then
  Fail "no AppStream metadata under usr/share/metainfo"
else
  if appstreamcli validate --no-net "${metainfo[@]}"; then Ok "appstreamcli validate"; else Fail "appstreamcli validate"; fi
  # The tree check also finds the desktop entry the metadata launches, and its icon.
  if appstreamcli validate-tree --no-net "$root"; then Ok "appstreamcli validate-tree"; else Fail "appstreamcli validate-tree"; fi
fi

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures check(s) FAILED for $deb" >&2
  exit 1
fi
echo "check-package: all checks passed for $deb"
