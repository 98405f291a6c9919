#!/usr/bin/env bash
# Builds the Debian packages (velkor-terminal, velkor-fleet) from a Release tree
# (build/package) and checks them the way a user meets them: every file of the
# install tree and which package holds it, the desktop entry and AppStream
# metadata validators, the dependencies (the fleet's: no display libraries),
# lintian, and the unpacked programs started.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
root=$PWD
build=$root/build/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-package: FAIL: $*" >&2; failures=$((failures + 1)); }

# The optimisation and hardening flags a Debian build uses (without -g: the
# package is stripped).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags=$(sed -e 's/\(^\| \)-g\( \|$\)/ /' <<<"$cxxflags")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF \
    -DVELKOR_TOOLS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_id=io.github.velkor.terminal

echo "== install tree"
DESTDIR="$work/install" cmake --install "$build" --prefix /usr >/dev/null
# The fleet's package holds exactly these; the window's holds the rest.
fleet_files=(
    usr/bin/velkor-fleet
    usr/share/man/man1/velkor-fleet.1.gz
    usr/share/doc/velkor-fleet/copyright
    usr/share/doc/velkor-fleet/changelog.gz
    usr/share/doc/velkor-fleet/scenarios/led-fleet.yaml
    usr/share/doc/velkor-fleet/scenarios/led-fleet-job.yaml
    usr/share/doc/velkor-fleet/scenarios/center-restart-storm.yaml
    usr/share/doc/velkor-fleet/scenarios/churn-soak.yaml
)
expected=(
    usr/bin/velkor-terminal
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/velkor-terminal.svg
    usr/share/man/man1/velkor-terminal.1.gz
    usr/share/doc/velkor-terminal/copyright
    usr/share/doc/velkor-terminal/changelog.gz
    "${fleet_files[@]}"
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    expected+=(usr/share/icons/hicolor/${size}x${size}/apps/velkor-terminal.png)
done
for f in "${expected[@]}"; do
    [ -f "$work/install/$f" ] || fail "install tree lacks $f"
done
(cd "$work/install" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
comm -23 "$work/installed" "$work/expected" | sed 's/^/check-package: note: also installed: /'
for size in "${icon_sizes[@]}"; do
    grep -q "PNG image data, $size x $size" \
        <<<"$(file "$work/install/usr/share/icons/hicolor/${size}x${size}/apps/velkor-terminal.png")" || fail "the ${size}x${size} icon is not a $size-pixel PNG"
done
for page in "$work"/install/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
        fail "$(basename "$page") does not format"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    grep -q "^\.TH .* $version\"" <<<"$(zcat "$page")" || fail "$(basename "$page") does not name version $version"
done
grep -q "<release version=\"$version\"" "$work/install/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo does not name release $version"

echo "== desktop-file-validate, appstreamcli validate"
desktop-file-validate "$work/install/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/install/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

echo "== packages"
rm -f "$build"/*.deb
cmake --build "$build" --target package >/dev/null
arch=$(dpkg --print-architecture)
deb=$build/velkor-terminal_${version}_$arch.deb
fleet_deb=$build/velkor-fleet_${version}_$arch.deb
for d in "$deb" "$fleet_deb"; do
    [ -f "$d" ] || { fail "no package $(basename "$d")"; exit 1; }
done
for d in "$build"/*.deb; do
    [ "$d" = "$deb" ] || [ "$d" = "$fleet_deb" ] || fail "a package no one asked for: $(basename "$d")"
done
# Regular files a package holds, as paths of the install tree.
package_files() { dpkg-deb -c "$1" | awk '/^-/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
package_files "$deb" >"$work/in-terminal"
package_files "$fleet_deb" >"$work/in-fleet"
printf '%s\n' "${fleet_files[@]}" | sort | cmp -s - "$work/in-fleet" ||
    fail "velkor-fleet holds $(paste -sd ' ' "$work/in-fleet"), not ${fleet_files[*]}"
[ -z "$(comm -12 "$work/in-terminal" "$work/in-fleet")" ] || fail "both packages hold $(comm -12 "$work/in-terminal" "$work/in-fleet")"
sort -m "$work/in-terminal" "$work/in-fleet" | cmp -s - "$work/installed" ||
    fail "the packages do not hold the install tree: $(sort -m "$work/in-terminal" "$work/in-fleet" | diff - "$work/installed" | grep '^[<>]' | paste -sd ' ')"
for d in "$deb" "$fleet_deb"; do
    dpkg-deb --info "$d"
    [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "$(basename "$d"): package version is not $version"
done
grep -q libqt6widgets6 <<<"$(dpkg-deb -f "$deb" Depends)" || fail "no Qt dependency found from the binaries"
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw fonts-wqy-microhei <<<"$recommends" || fail "the CJK font is not recommended"
grep -qw qt6-translations-l10n <<<"$recommends" || fail "Qt's translations are not recommended"

# The fleet runs where there is no display: of Qt it may use the core library
# only, and nothing of X, XCB, Wayland or GL, neither in the package's
# Depends nor among the libraries its program loads (ldd, so also those the
# libraries it links pull in). Prints what it finds; fails when it finds any.
display_libs() { # DEB PROGRAM
    dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//' |
        grep -E '^(libqt6|libx11|libxcb|libxkb|libxext|libgl1|libglx|libgles|libegl|libopengl|libwayland|libdrm|libvulkan)' |
        grep -v '^libqt6core6$' | sed 's/^/Depends: /' || true
    ldd "$2" | awk '{ print $1 }' |
        grep -E '^(libQt6|libX|libxcb|libxkb|libGL|libEGL|libOpenGL|libwayland|libdrm|libvulkan)' |
        grep -v '^libQt6Core\.' | sed 's/^/loads: /' || true
}
dpkg-deb -x "$deb" "$work/unpacked"
dpkg-deb -x "$fleet_deb" "$work/unpacked"
bin=$work/unpacked/usr/bin
echo "velkor-fleet Depends: $(dpkg-deb -f "$fleet_deb" Depends)"
echo "velkor-fleet NEEDED: $(readelf -d "$bin/velkor-fleet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')"
grep -q libqt6core6 <<<"$(dpkg-deb -f "$fleet_deb" Depends)" || fail "velkor-fleet does not depend on Qt Core"
[ -z "$(dpkg-deb -f "$fleet_deb" Recommends)" ] || fail "velkor-fleet recommends $(dpkg-deb -f "$fleet_deb" Recommends)"
found=$(display_libs "$fleet_deb" "$bin/velkor-fleet")
[ -z "$found" ] || fail "velkor-fleet needs display libraries: $(paste -sd ' ' <<<"$found")"
# The same look at the window's package must find them, or it looks at nothing.
[ -n "$(display_libs "$deb" "$bin/velkor-terminal")" ] || fail "the display library check finds none in velkor-terminal"

echo "== copyright"
# Each package carries the source's copyright file, which names every folder
# of others' code in the source with its licence, and gives the text (or
# Debian's common copy) of every licence it names.
for d in "$deb" "$fleet_deb"; do
    package=$(dpkg-deb -f "$d" Package)
    cmp -s "$work/unpacked/usr/share/doc/$package/copyright" data/copyright ||
        fail "$package's copyright file is not data/copyright"
done
for dir in third_party/*/; do
    grep -qx "Files: ${dir}\*" data/copyright || fail "data/copyright does not name ${dir}"
done
named=$(awk '/^Files:/ { files = 1 } /^$/ { files = 0 } files && /^License:/ { print $2 }' data/copyright | sort -u)
given=$(awk 'BEGIN { start = 1 } /^$/ { start = 1; next } start && /^License:/ { print $2 } { start = 0 }' data/copyright | sort -u)
for licence in $named; do
    grep -qx "$licence" <<<"$given" || fail "data/copyright names $licence but gives no text of it"
done
echo "copyright: $(wc -w <<<"$named") licences named, each given: $(paste -sd ' ' <<<"$named")"

echo "== lintian"
# Fails on errors only; warnings and notes are shown for the reader.
for d in "$deb" "$fleet_deb"; do
    lintian_status=0
    tags=$(lintian --fail-on error --info "$d" 2>&1) || lintian_status=$?
    tags=$(grep -v 'running with root privileges' <<<"$tags" || true)
    echo "${tags:-lintian: no tags for $(basename "$d")}"
    if [ $lintian_status -ne 0 ] || grep -q '^E:' <<<"$tags"; then
        fail "lintian reported errors on $(basename "$d") (exit $lintian_status)"
    fi
done

echo "== unpacked programs"
out=$("$bin/velkor-fleet" --version) || fail "velkor-fleet --version exited $?"
echo "$out"
[ "$out" = "velkor-fleet $version" ] || fail "velkor-fleet --version printed '$out', not 'velkor-fleet $version'"
# The examples the manual page points to read as they are installed.
scenarios=("$work"/unpacked/usr/share/doc/velkor-fleet/scenarios/*.yaml)
[ -f "${scenarios[0]}" ] || fail "velkor-fleet holds no example scenario"
for f in "${scenarios[@]}"; do
    "$bin/velkor-fleet" --scenario "$f" --print-scenario >/dev/null ||
        fail "velkor-fleet --print-scenario refused the installed $(basename "$f")"
done
# The window, offscreen: a preloaded probe waits until it has been shown for two
# seconds, then presses its own close button (关闭程序); it must end with 0.
cmake -S tests/package -B "$build/probe" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/probe" >/dev/null
status=0
out=$(cd "$work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
      LD_PRELOAD="$build/probe/libvelkor_window_probe.so" timeout 60 "$bin/velkor-terminal") || status=$?
echo "$out"
[ $status = 0 ] || fail "velkor-terminal exited with status $status"
grep -q '^probe: window "Velkor终端模拟" shown, icon 16x16 32x32 48x48 64x64 256x256$' <<<"$out" ||
    fail "the window did not show with its title and icon"
grep -q '^probe: Qt texts 撤消(&U)|重做(&R)|剪切(&T)|复制(&C)|粘贴(&P)|删除|全选|确定|取消$' <<<"$out" ||
    fail "Qt's own texts are not in Chinese"

if [ $failures -ne 0 ]; then
    echo "check-package: $failures check(s) failed" >&2
    exit 1
fi
echo "check-package: all checks passed ($(basename "$deb"), $(basename "$fleet_deb"))"
