#!/usr/bin/env bash
# Builds the Debian packages in an already built CMake folder and checks them: unpacked with
# dpkg-deb, verbmill-cli must hold the command line, depend on QtCore and no GUI library and
# have its manual page (with its ENVIRONMENT, FILES, EXAMPLES and SEE ALSO), completions that
# agree with its --help, the copyright, changelog and README; verbmill must depend on
# verbmill-cli of its version, its program and icons must be where the desktop entry says, the
# entry must pass desktop-file-validate and the AppStream metadata appstreamcli, its manual
# page, copyright and changelog must be there; lintian must report no error in either. Any
# failure ends the script with a message and a non-zero status.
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

# Old packages of another version must not be the ones checked.
rm -f "$build"/package/verbmill_*.deb "$build"/package/verbmill-cli_*.deb
cmake --build "$build" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The packages the build's programs make: the command line's of its own, the window's beside it.
declare -A debs roots
for name in verbmill-cli verbmill; do
  case $name in
    verbmill-cli) program=cli/verbmill-cli ;;
    verbmill) program=app/verbmill ;;
  esac
  [ -x "$build/$program" ] || continue
  found=("$build"/package/"$name"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "check-package: FAILED: expected one ${name}_*.deb in $build/package" >&2; exit 1; }
  debs[$name]=${found[0]}
  echo "check-package: ${found[0]}"
done
[ ${#debs[@]} -gt 0 ] || { echo "check-package: FAILED: the build made no program" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for name in "${!debs[@]}"; do
  roots[$name]=$root/$name
  dpkg-deb -x "${debs[$name]}" "${roots[$name]}"
done

# The control fields of each: name, version from project() with the packaging's Debian
# revision, a Depends line computed from its programs.
for name in "${!debs[@]}"; do
  deb=${debs[$name]}
  case "$(dpkg-deb -f "$deb" Version)" in
    "$version"-[0-9]*) Ok "$name Version: $(dpkg-deb -f "$deb" Version)" ;;
    *) Fail "$name Version $(dpkg-deb -f "$deb" Version) is not $version with a Debian revision" ;;
  esac
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] && Ok "Package: $name" || Fail "Package of $deb is not $name"
  echo "check-package: $name Depends: $(dpkg-deb -f "$deb" Depends)"
done

# The command line: QtCore and no GUI library, so a server installs it alone; its program,
# manual page, completions (agreeing with its --help) and documents, the README among them.
if [ -n "${debs[verbmill-cli]:-}" ]; then
  cli=${roots[verbmill-cli]}
  depends=$(dpkg-deb -f "${debs[verbmill-cli]}" Depends)
  case "$depends" in
    *libqt6core6*) Ok "verbmill-cli Depends names QtCore" ;;
    *) Fail "verbmill-cli Depends does not name libqt6core6 (dpkg-shlibdeps did not run?)" ;;
  esac
  for gui in libqt6gui6 libqt6widgets6 qt6-translations-l10n libx11 libgl libegl; do
    case "$depends" in
      *"$gui"*) Fail "verbmill-cli Depends names $gui, a library of the window" ;;
    esac
  done
  [ -x "$cli/usr/bin/verbmill-cli" ] && Ok "verbmill-cli: usr/bin/verbmill-cli" || Fail "verbmill-cli has no usr/bin/verbmill-cli"
  [ ! -e "$cli/usr/bin/verbmill" ] && Ok "verbmill-cli holds no window" || Fail "verbmill-cli holds usr/bin/verbmill"
  if out=$("$cli/usr/bin/verbmill-cli" --version 2>&1) && [[ "$out" == *"$version"* ]]; then
    Ok "usr/bin/verbmill-cli --version: $out"
  else
    Fail "usr/bin/verbmill-cli --version printed: $out"
  fi
  page="$cli/usr/share/man/man1/verbmill-cli.1.gz"
  if [ -f "$page" ] && zcat "$page" | grep -q '^\.TH'; then
    Ok "man page verbmill-cli(1)"
    for section in OPTIONS ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
      zcat "$page" | grep -q "^\.SH \"\?$section" && Ok "verbmill-cli(1) has $section" || Fail "verbmill-cli(1) has no $section section"
    done
  else
    Fail "no manual page usr/share/man/man1/verbmill-cli.1.gz"
  fi
  bashc="$cli/usr/share/bash-completion/completions/verbmill-cli"
  zshc="$cli/usr/share/zsh/vendor-completions/_verbmill-cli"
  if [ -f "$bashc" ] && [ -f "$zshc" ]; then
    if packaging/check-completions.sh "$cli/usr/bin/verbmill-cli" "$bashc" "$zshc"; then Ok "completions agree with --help"; else Fail "the completions disagree with --help"; fi
  else
    Fail "no completions usr/share/bash-completion/completions/verbmill-cli and usr/share/zsh/vendor-completions/_verbmill-cli"
  fi
  for doc in copyright README.md; do
    [ -f "$cli/usr/share/doc/verbmill-cli/$doc" ] && Ok "verbmill-cli: $doc" || Fail "no usr/share/doc/verbmill-cli/$doc"
  done
  if gzip -t "$cli/usr/share/doc/verbmill-cli/changelog.Debian.gz" 2>/dev/null; then Ok "verbmill-cli: changelog.Debian.gz"; else Fail "no usr/share/doc/verbmill-cli/changelog.Debian.gz"; fi
fi

# The window: its libraries, the command line of its version beside it, its desktop entry,
# icons, metadata and documents.
if [ -n "${debs[verbmill]:-}" ]; then
  deb=${debs[verbmill]}
  root=${roots[verbmill]}
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$depends" in
    *libqt6widgets6*) Ok "Depends names the Qt libraries" ;;
    *) Fail "Depends does not name libqt6widgets6 (dpkg-shlibdeps did not run?)" ;;
  esac
  case "$depends" in
    *qt6-translations-l10n*) Ok "Depends names Qt's translations" ;;
    *) Fail "Depends does not name qt6-translations-l10n (the window's Russian dialogs)" ;;
  esac
  if [ -n "${debs[verbmill-cli]:-}" ]; then
    case "$depends" in
      *"verbmill-cli (= $(dpkg-deb -f "${debs[verbmill-cli]}" Version))"*) Ok "verbmill depends on verbmill-cli of its version" ;;
      *) Fail "verbmill does not depend on verbmill-cli (= $(dpkg-deb -f "${debs[verbmill-cli]}" Version))" ;;
    esac
    [ ! -e "$root/usr/bin/verbmill-cli" ] && Ok "verbmill leaves verbmill-cli to its package" || Fail "verbmill holds usr/bin/verbmill-cli too"
  fi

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

  [ -x "$root/usr/bin/verbmill" ] && Ok "usr/bin/verbmill" || Fail "the build made verbmill but usr/bin/verbmill is missing"
  page="$root/usr/share/man/man1/verbmill.1.gz"
  if [ -f "$page" ] && zcat "$page" | grep -q '^\.TH'; then Ok "man page verbmill(1)"; else Fail "no manual page usr/share/man/man1/verbmill.1.gz"; fi
  metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
  if [ ! -f "${metainfo[0]}" ]; then
    Fail "no AppStream metadata under usr/share/metainfo"
  else
    if appstreamcli validate --no-net "${metainfo[@]}"; then Ok "appstreamcli validate"; else Fail "appstreamcli validate"; fi
    # The tree check also finds the desktop entry the metadata launches, and its icon.
    if appstreamcli validate-tree --no-net "$root"; then Ok "appstreamcli validate-tree"; else Fail "appstreamcli validate-tree"; fi
  fi
  [ -f "$root/usr/share/doc/verbmill/copyright" ] && Ok "copyright" || Fail "no usr/share/doc/verbmill/copyright"
  if gzip -t "$root/usr/share/doc/verbmill/changelog.Debian.gz" 2>/dev/null; then Ok "changelog.Debian.gz"; else Fail "no usr/share/doc/verbmill/changelog.Debian.gz"; fi
fi

# Lintian's errors fail the check; its warnings are shown.
if lintian --fail-on error "${debs[@]}"; then Ok "lintian: no error"; else Fail "lintian reports an error"; fi

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures check(s) FAILED for ${debs[*]}" >&2
  exit 1
fi
echo "check-package: all checks passed for ${debs[*]}"
