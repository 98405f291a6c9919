#!/usr/bin/env bash
# Builds the window for 64-bit Windows on this Debian machine: velkor-terminal.exe,
# its tests, the NSIS installer velkor-terminal-setup-VERSION-x64.exe and a portable
# zip, in build/windows/ (VELKOR_WINDOWS_BUILD). scripts/test-windows.sh runs them
# under Wine.
#
# Qt for MinGW, in this order:
#   1. VELKOR_QT_MINGW: an already built Qt for MinGW, a folder or an archive
#      (.tar.xz, .tar.gz, .zip) holding one; taken as it is.
#   2. The cache, VELKOR_CACHE (~/.cache/velkor): qt6-mingw-KEY, KEY made of the
#      versions of the Qt source, its host tools, the compiler, the MinGW runtime
#      and binutils, the configure options and the wintab headers.
#   3. ../shared/qt6-mingw (beside the repository), when the versions and options
#      its README names are the ones here; unpacked into the cache.
#   4. Otherwise built from Debian's qt6-base source into the cache: about 4,900
#      CPU-seconds, 40-45 minutes on two cores.
# GoogleTest (Debian's /usr/src/googletest) is cross-built into the cache once
# (about 30 s).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VELKOR_WINDOWS_BUILD:-$root/build/windows}
cache=${VELKOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velkor}
shared=$root/../shared/qt6-mingw
toolchain=$root/cmake/toolchain-mingw-w64-x86_64.cmake
jobs=$(nproc)
mkdir -p "$out" "$cache"

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo missing; }
say() { echo "build-windows: $*"; }

# What a Qt for MinGW is built from; a change to any makes another one.
qt_options=(-release -shared -nomake tests -nomake examples
            -no-opengl -no-dbus -no-icu -no-openssl -schannel
            -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype -qt-doubleconversion
            -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml
            -no-feature-vulkan)
qt_version=$(version qt6-base-dev-tools) # the source must be the host tools' version
qt_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
key_text="qt6-base $qt_version"
for p in "${qt_packages[@]}"; do key_text+=$'\n'"$p $(version "$p")"; done
key_text+=$'\n'"options ${qt_options[*]}"
key_text+=$'\n'"wintab $(cat third_party/wine-wintab/*.h | sha256sum | cut -c1-16)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
cached_qt=$cache/qt6-mingw-$key

# The folder under $1 that holds a Qt installation (lib/cmake/Qt6).
qt_root_in() {
    local config
    config=$(find "$1" -maxdepth 5 -path '*/lib/cmake/Qt6/Qt6Config.cmake' -print -quit)
    [ -n "$config" ] && dirname "$(dirname "$(dirname "$(dirname "$config")")")"
}

unpack() { # archive, folder
    mkdir -p "$2"
    case "$1" in
        *.zip) unzip -q "$1" -d "$2" ;;
        *) tar -C "$2" -xf "$1" ;;
    esac
}

# True when ../shared/qt6-mingw names the same versions, options and wintab headers.
shared_matches() {
    local readme=$shared/README.md row want
    [ -f "$readme" ] && [ -f "$shared/qt6-mingw-6.4.2-x86_64.tar.xz" ] || return 1
    for p in qt6-base qt6-base-dev-tools "${qt_packages[@]}"; do
        row=$(grep -F "\`$p\`" "$readme" | grep '^|' | head -1)
        want=$qt_version
        [[ $p == qt6-base* ]] || want=$(version "$p")
        [ "$(awk -F'|' '{gsub(/ /, "", $3); print $3}' <<<"$row")" = "$want" ] ||
            { say "shared Qt: $p differs (${row:-not named})"; return 1; }
    done
    local theirs ours
    theirs=$(sed -n '/SRC\/configure/,/-DQT_HOST_PATH_CMAKE_DIR/p' "$readme" | tr -d '\\' | tr -s ' \n' '\n' |
             sed -n '/^-release$/,/^--$/p' | grep -vx -- '--' | sort | tr '\n' ' ')
    ours=$(printf '%s\n' "${qt_options[@]}" | sort | tr '\n' ' ')
    [ "$theirs" = "$ours" ] || { say "shared Qt: configure options differ"; return 1; }
    for h in third_party/wine-wintab/*.h; do
        cmp -s "$h" "$shared/wintab/$(basename "$h")" || { say "shared Qt: $(basename "$h") differs"; return 1; }
    done
}

build_qt() { # into $cached_qt, from Debian's source package
    local work=$cache/qt6-mingw-$key.build
    rm -rf "$work" && mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
    # A private apt source list: the machine's own is left alone. It mirrors the
    # machine's Debian source (VELKOR_DEB_SRC to change it).
    echo "${VELKOR_DEB_SRC:-deb-src http://deb.debian.org/debian bookworm main}" > "$work/apt/sources.list"
    local apt=(-o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache"
               -o Debug::NoLocking=1)
    apt-get "${apt[@]}" update -qq
    (cd "$work" && apt-get "${apt[@]}" source -qq --download-only "qt6-base=$qt_version" &&
        dpkg-source -x qt6-base_*.dsc source >/dev/null)
    mkdir -p "$work/source/src/3rdparty/wintab"
    cp third_party/wine-wintab/*.h "$work/source/src/3rdparty/wintab/"
    mkdir -p "$work/build"
    (cd "$work/build" &&
        ../source/configure -prefix "$cached_qt.part" -xplatform win32-g++ -qt-host-path /usr \
            "${qt_options[@]}" -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake &&
        ninja -j"$jobs" && ninja install)
    printf '%s\n' "$key_text" > "$cached_qt.part/velkor-qt-key.txt"
    mv "$cached_qt.part" "$cached_qt"
    rm -rf "$work"
}

started=$(date +%s)
if [ -n "${VELKOR_QT_MINGW:-}" ]; then
    if [ -d "$VELKOR_QT_MINGW" ]; then
        qt=$(qt_root_in "$VELKOR_QT_MINGW") || true
    else
        rm -rf "$out/qt-given" && unpack "$VELKOR_QT_MINGW" "$out/qt-given"
        qt=$(qt_root_in "$out/qt-given") || true
    fi
    [ -n "${qt:-}" ] || { say "no Qt (lib/cmake/Qt6) in $VELKOR_QT_MINGW"; exit 1; }
    say "Qt for MinGW given: $qt"
elif [ -d "$cached_qt" ]; then
    qt=$cached_qt
    say "Qt for MinGW from the cache: $qt"
elif shared_matches; then
    say "Qt for MinGW from $shared (same versions and options)"
    rm -rf "$cached_qt.part" && unpack "$shared/qt6-mingw-6.4.2-x86_64.tar.xz" "$cached_qt.part"
    mv "$(qt_root_in "$cached_qt.part")" "$cached_qt.tmp" && rm -rf "$cached_qt.part"
    printf '%s\n' "$key_text" > "$cached_qt.tmp/velkor-qt-key.txt"
    mv "$cached_qt.tmp" "$cached_qt"
    qt=$cached_qt
else
    say "building Qt $qt_version for MinGW into $cached_qt (40-45 minutes on two cores)"
    build_qt
    qt=$cached_qt
fi

# GoogleTest for the tests, keyed by its version and the compiler's.
gtest=$cache/gtest-mingw-$(printf '%s %s' "$(version libgtest-dev)" "$(version g++-mingw-w64-x86-64-posix)" |
                          sha256sum | cut -c1-12)
if [ ! -d "$gtest" ]; then
    say "building GoogleTest for MinGW into $gtest"
    rm -rf "$gtest.build"
    cmake -S /usr/src/googletest -B "$gtest.build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest.part" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$gtest.build" >/dev/null && cmake --install "$gtest.build" >/dev/null
    mv "$gtest.part" "$gtest" && rm -rf "$gtest.build"
fi

# yaml-cpp for the protocol file (Debian has no MinGW build of it): built from
# Debian's source once (about 20 s), static, into the build folder, keyed by its
# version and the compiler's. Its licence (MIT) ships with the program.
yaml_version=$(dpkg-query -W -f='${source:Version}' libyaml-cpp-dev)
yaml=$out/yaml-cpp-mingw-$(printf '%s %s' "$yaml_version" "$(version g++-mingw-w64-x86-64-posix)" |
                           sha256sum | cut -c1-12)
if [ ! -d "$yaml" ]; then
    say "building yaml-cpp $yaml_version for MinGW into $yaml"
    work=$yaml.build
    rm -rf "$work" "$yaml.part" && mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" \
        "$work/apt/cache/archives/partial"
    # A private deb-src entry mirroring the machine's Debian source; the
    # machine's own apt setup is left alone.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            > "$work/apt/sources.list.d/debian.sources"
    else
        echo "${VELKOR_DEB_SRC:-deb-src http://deb.debian.org/debian bookworm main}" \
            > "$work/apt/sources.list.d/debian.list"
    fi
    apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
         -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o Debug::NoLocking=1)
    apt-get "${apt[@]}" update -qq
    (cd "$work" && apt-get "${apt[@]}" source -qq --download-only "yaml-cpp=$yaml_version" &&
        dpkg-source -x yaml-cpp_*.dsc source >/dev/null)
    cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$yaml.part" -DYAML_BUILD_SHARED_LIBS=OFF \
        -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF >/dev/null
    cmake --build "$work/build" >/dev/null && cmake --install "$work/build" >/dev/null
    cp "$work/source/LICENSE" "$yaml.part/LICENSE"
    mv "$yaml.part" "$yaml" && rm -rf "$work"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out/velkor" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$qt;$gtest;$yaml" -DVELKOR_YAML_CPP_LICENSE="$yaml/LICENSE" \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out/velkor/bin" \
    -DVELKOR_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$out/velkor"
built=$(date +%s)

# The install tree, the portable zip and the installer.
version=$(sed -n 's/^project(VelkorTerminal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=velkor-terminal-$version-x64
stage=$out/stage/$name
rm -rf "$out/stage" && mkdir -p "$out/stage"
cmake --install "$out/velkor" --prefix "$stage" --component terminal --strip >/dev/null
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/*/*.dll
# Signed when a certificate is given (scripts/sign-windows.sh): the program
# and the DLLs built from source, not the MinGW runtime, which is Debian's.
signing=()
if [ -n "${VELKOR_SIGN_PFX:-}" ]; then
    scripts/sign-windows.sh "$stage/velkor-terminal.exe" "$stage"/Qt6*.dll "$stage"/*/*.dll
    signing=(-DSIGN="$root/scripts/sign-windows.sh \"%1\"")
    say "signed with $VELKOR_SIGN_PFX${VELKOR_SIGN_TIMESTAMP:+, timestamped by $VELKOR_SIGN_TIMESTAMP}"
fi
# The installer's licence page: the program's licence, the notices of what it
# ships and the licence texts they name (UTF-8 with its byte-order mark, as
# NSIS reads it).
licence_page=$out/stage/licence-page.txt
{
    printf '\xef\xbb\xbf'
    for f in LICENSE.txt licenses/THIRD-PARTY-NOTICES.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt; do
        tr -d '\r' <"$stage/$f"
        printf '\n\n'
    done
} >"$licence_page"
# The portable copy: the zip, whose marker beside the program keeps its
# settings beside it too.
portable=$out/stage/portable/$name
mkdir -p "$portable" && cp -a "$stage/." "$portable/"
printf '%s\r\n' "Velkor终端模拟：此文件在程序旁边时，设置保存在程序旁边的 Velkor\\velkor-terminal.ini 中，不写注册表。" \
    "With this file beside velkor-terminal.exe the settings are kept beside it (Velkor\\velkor-terminal.ini), not in the registry." \
    >"$portable/portable.txt"
(cd "$out/stage/portable" && rm -f "$out/$name.zip" && zip -qr9 "$out/$name.zip" "$name")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DLICENSE="$licence_page" \
    -DICON="$out/velkor/windows/resources/velkor-terminal.ico" \
    -DOUTFILE="$out/velkor-terminal-setup-$version-x64.exe" "${signing[@]}" packaging/windows/velkor-terminal.nsi
# The winget and Scoop manifests of this installer and zip.
homepage=$(sed -n 's/^VELKOR_HOMEPAGE:STRING=//p' "$out/velkor/CMakeCache.txt")
python3 packaging/windows/make-manifests.py --version "$version" --homepage "$homepage" \
    --installer "$out/velkor-terminal-setup-$version-x64.exe" --zip "$out/$name.zip" --out "$out"
packaged=$(date +%s)

say "Qt: $qt"
say "program and tests built in $((built - started)) s, packaged in $((packaged - built)) s"
say "install tree: $(du -sm "$stage" | cut -f1) MB, $(find "$stage" -type f | wc -l) files"
say "installer: $out/velkor-terminal-setup-$version-x64.exe, $(stat -c %s "$out/velkor-terminal-setup-$version-x64.exe") bytes"
say "portable zip: $out/$name.zip, $(stat -c %s "$out/$name.zip") bytes"
