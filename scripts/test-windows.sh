#!/usr/bin/env bash
# Tries the Windows build of scripts/build-windows.sh under Wine, headless:
#   1. every Windows test program (one ctest test each) under Wine;
#   2. the resources of the program and the installer read back: icon,
#      version strings, manifest;
#   3. the licences in the zip, the installer and on its licence page;
#   4. the installer, silently (/S), for the current user (/CURRENTUSER) and
#      for all users (/ALLUSERS): files, Start-menu entry, uninstall entry in
#      the scope's own registry; the installed program, on Xvfb with Windows'
#      own platform plugin, where a probe (tests/package/windows) logs it in
#      to a center on loopback, as an operator would, and closes it with its
#      own button; the uninstaller, silently: nothing of the program is
#      left, the user's settings are;
#   5. the portable zip: run, moved, run again: its settings beside it, the
#      registry unchanged;
# and between them the winget and Scoop manifests validated, and the
# signatures verified when the build was given a certificate.
# It prints the installer's size and the time to the program's first window
# (figures, no limits), and leaves a picture of the window in build/windows/.
# Wine's prefix is private, under the build folder, and its server is stopped
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${VELKOR_WINDOWS_BUILD:-$PWD/build/windows}
version=$(sed -n 's/^project(VelkorTerminal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$out/velkor-terminal-setup-$version-x64.exe
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
say() { echo "test-windows: $*"; }
fail() { echo "test-windows: FAILED: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }
started=$(date +%s)

xvfb_pid= center_pid= wm_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$center_pid" ] && kill "$center_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A prefix made headless once (about 15 s), then reused; made anew when a
# run that failed left the program installed.
if [ -e "$WINEPREFIX/drive_c/Program Files/Velkor Terminal" ] ||
   compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/Programs/Velkor Terminal" >/dev/null; then
    say "a failed run left the program installed: a new Wine prefix"
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix $WINEPREFIX"
    env -u DISPLAY "$wine" wineboot -i </dev/null >/dev/null 2>&1
    "$wineserver" -w
fi

# A display of its own for the installed program.
display_file=$(mktemp)
# Room for the window at 200 % too.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$display_file")
rm -f "$display_file"

# One Wine server for the whole run, started here with its output going
# nowhere: a server (or its services) started by a test would keep ctest's
# output pipe open, and ctest would wait for it to the end.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1

# 1. The tests.
tests_from=$(date +%s)
# A failing test is reported at the end; the installer is tried all the same.
tests_failed=0
# Without the display: the test programs draw offscreen and need none, and
# nothing they do can wait on the X server.
env -u DISPLAY ctest --test-dir "$out/velkor" --output-on-failure --timeout 600 </dev/null || tests_failed=1
tests_took=$(( $(date +%s) - tests_from ))

# 2. What the files say of themselves: icon, version, manifest.
resources_of() { # FILE WHAT
    local shown
    shown=$(python3 tests/package/windows/read_resources.py "$1") || fail "$2: its resources cannot be read"
    for size in 16x16 32x32 48x48 256x256; do
        grep -q "^icon .*\b$size\b" <<<"$shown" || fail "$2: no $size icon ($(head -1 <<<"$shown"))"
    done
    grep -qx "version ProductName=Velkor终端模拟" <<<"$shown" || fail "$2: no Chinese product name"
    grep -qx "version ProductVersion=$version" <<<"$shown" || fail "$2: product version is not $version"
    grep -qx "version LegalCopyright=Copyright © 2026 the Velkor developers" <<<"$shown" ||
        fail "$2: $(grep LegalCopyright <<<"$shown" || echo 'no copyright line')"
    grep -q 'PerMonitorV2' <<<"$shown" || fail "$2: the manifest declares no per-monitor DPI awareness"
    grep -q '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$shown" || fail "$2: the manifest names no Windows 10"
    grep -q 'Microsoft.Windows.Common-Controls.*6\.0\.0\.0\|version="6.0.0.0".*Common-Controls' <<<"$shown" ||
        fail "$2: the manifest asks for no common controls 6"
    say "$2: icon $(sed -n 's/^icon //p' <<<"$shown"), $(grep -c '^version ' <<<"$shown") version strings, manifest"
}
stage=$out/stage/velkor-terminal-$version-x64
resources_of "$stage/velkor-terminal.exe" velkor-terminal.exe
resources_of "$setup" "the installer"

# 3. The licences: in the zip, the installer, and on its licence page.
zip=$out/velkor-terminal-$version-x64.zip
licences=(LICENSE.txt licenses/THIRD-PARTY-NOTICES.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt
          licenses/LGPL-2.1.txt licenses/qt6-base.copyright.txt licenses/gcc-mingw-w64.copyright.txt
          licenses/mingw-w64.copyright.txt licenses/yaml-cpp-LICENSE.txt)
zip_list=$(unzip -Z1 "$zip")
setup_list=$(7zz l -ba -slt "$setup" | sed -n 's/^Path = //p' | tr '\\' /)
for f in "${licences[@]}"; do
    grep -qx "velkor-terminal-$version-x64/$f" <<<"$zip_list" || fail "the zip lacks $f"
    grep -qx "$f" <<<"$setup_list" || fail "the installer lacks $f"
done
qt_dir=$(sed -n 's/^Qt6Core_DIR:PATH=//p' "$out/velkor/CMakeCache.txt")
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")/\1/p' "$qt_dir/Qt6CoreConfigVersionImpl.cmake")
[ -n "$qt_version" ] || fail "Qt's version not found in $qt_dir"
qt_debian=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
notices=$(tr -d '\r' <"$stage/licenses/THIRD-PARTY-NOTICES.txt")
for want in "Qt $qt_version" "qt6-base, version $qt_debian" "apt-get source qt6-base=$qt_debian" \
            "src/3rdparty/wintab/" "GCC RUNTIME LIBRARY EXCEPTION" "libwinpthread-1.dll"; do
    grep -qF "$want" <<<"$notices" || fail "the third-party notice does not say \"$want\""
done
page=$out/stage/licence-page.txt
for want in "MIT License" "GNU LESSER GENERAL PUBLIC LICENSE" "GNU GENERAL PUBLIC LICENSE" "Qt $qt_version" \
            "GCC RUNTIME LIBRARY EXCEPTION"; do
    grep -qF "$want" "$page" || fail "the installer's licence page does not show \"$want\""
done
# ... and it is what the installer's licence page holds, read from its header.
python3 tests/package/windows/read_nsis.py "$setup" "$page" >/dev/null || fail "the installer's licence page is not $page"
say "licences: ${#licences[@]} files in the zip and the installer, on its licence page; the notice names Qt $qt_version ($qt_debian)"

# The winget and Scoop manifests, against the schemas of winget's 1.6 rules
# and the files they name.
python3 tests/package/windows/check_manifests.py "$out" "$setup" "$zip" || fail "the manifests (above)"

# Signatures: with a certificate given to the build (VELKOR_SIGN_PFX, and
# VELKOR_SIGN_CA to check against), each signed file verified; without one,
# none signed.
signature_of() { # FILE WHAT
    local said status=0
    said=$(osslsigncode verify ${VELKOR_SIGN_CA:+-CAfile "$VELKOR_SIGN_CA"} -in "$1" 2>&1) || status=$?
    if [ -n "${VELKOR_SIGN_PFX:-}" ]; then
        [ $status -eq 0 ] && grep -q 'Signature verification: ok' <<<"$said" ||
            fail "$2 is not signed as it should be: $(tail -3 <<<"$said")"
        signed_files+=("$2")
    else
        grep -q 'No signature found' <<<"$said" || fail "$2 is signed, with no certificate given"
    fi
}
signed_files=()
signature_of "$stage/velkor-terminal.exe" velkor-terminal.exe
signature_of "$stage/Qt6Core.dll" Qt6Core.dll
signature_of "$stage/platforms/qwindows.dll" platforms/qwindows.dll
signature_of "$setup" "the installer"

# The installed program, logging in to a center on loopback: run_program
# FOLDER (Unix path) [PICTURE]; what the probe saw goes to $work/probe.lines.
work=$(mktemp -d)
run_program() {
    local folder=$1 shot=${2:-} status=0
    rm -f "$work/port" "$work/login" "$work/probe.txt"
    python3 - "$work" <<'PY' &
import socket, sys, pathlib
work = pathlib.Path(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(120)
(work / "port").write_text(str(server.getsockname()[1]))
link, _ = server.accept()
link.settimeout(120)
got = b""
while len(got) < 4:
    chunk = link.recv(4096)
    if not chunk:
        break
    got += chunk
(work / "login").write_text(got.hex(" "))
link.sendall("中心: 登录成功\r\n".encode("gbk"))
while link.recv(4096):  # until the terminal closes the link
    pass
PY
    center_pid=$!
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    [ -s "$work/port" ] || fail "the loopback center did not start"
    # Wine hands no QT_* variable to Windows programs, so the probe goes where
    # the program looks for plugins (qt.conf), named with Qt's -plugin
    # option, and is taken away again at once.
    mkdir -p "$folder/generic"
    cp "$out/velkor/probe/generic/velkorprobe.dll" "$folder/generic/"
    VELKOR_PROBE_PORT=$(cat "$work/port") VELKOR_PROBE_OUT=$(winpath "$work/probe.txt") \
        VELKOR_PROBE_SHOT=${shot:+$(winpath "$shot")} \
        timeout 120 "$wine" "$(winpath "$folder/velkor-terminal.exe")" -plugin velkorprobe \
        </dev/null >/dev/null 2>&1 || status=$?
    rm -r "$folder/generic"
    [ "$status" -eq 0 ] || fail "the program in $folder did not end by its own close button ($status)"
    wait "$center_pid" || true
    center_pid=
    tr -d '\r' < "$work/probe.txt" > "$work/probe.lines" # written with Windows' line ends
    sed 's/^/    /' "$work/probe.lines"
    grep -q '^probe: status "已连接中心"$' "$work/probe.lines" || fail "the program did not log in"
    grep -q '^probe: closing$' "$work/probe.lines" || fail "the program was not closed by its button"
    [[ $(cat "$work/login" 2>/dev/null) == "ff 0d 09 01"* ]] || fail "the center got no login frame"
}
remembered() { sed -n 's/^probe: remembered centers //p' "$work/probe.lines"; }
reg_has() { "$wine" reg query "$1" </dev/null >/dev/null 2>&1; }
settings_key='HKCU\Software\Velkor'
"$wine" reg delete "$settings_key" /f </dev/null >/dev/null 2>&1 || true

# 4. Installed for the current user only, then for all users, each run once
# and removed silently: nothing of the program is left, but the user's settings are.
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorTerminal'
for scope in CURRENTUSER ALLUSERS; do
    if [ $scope = CURRENTUSER ]; then root=HKCU other=HKLM; else root=HKLM other=HKCU; fi
    "$wine" "$setup" /S /$scope </dev/null >/dev/null 2>&1
    location=$("$wine" reg query "$root\\$uninstall_key" /v InstallLocation </dev/null 2>/dev/null |
               tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    [ -n "$location" ] || fail "/$scope: no uninstall entry in $root"
    ! reg_has "$other\\$uninstall_key" || fail "/$scope: an uninstall entry in $other too"
    folder=$(realpath "$("$wine" winepath -u "$location" 2>/dev/null | tr -d '\r')")
    if [ $scope = CURRENTUSER ]; then
        [[ $location == *'\AppData\Local\Programs\Velkor Terminal' ]] || fail "per user, installed in $location"
        menu=$(find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/Velkor终端模拟.lnk' | head -1)
    else
        [ "$location" = 'C:\Program Files\Velkor Terminal' ] || fail "for all users, installed in $location"
        menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkor终端模拟.lnk"
    fi
    for f in velkor-terminal.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
             styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm qt.conf uninstall.exe "${licences[@]}"; do
        [ -f "$folder/$f" ] || fail "/$scope: not installed: $f"
    done
    [ ! -e "$folder/portable.txt" ] || fail "/$scope: the installed copy is marked portable"
    [ -n "$menu" ] && [ -f "$menu" ] || fail "/$scope: no Start-menu entry"
    say "/$scope: installed in $location, $(find "$folder" -type f | wc -l) files, Start-menu entry, uninstall entry in $root"
    if [ $scope = CURRENTUSER ]; then
        resources_of "$folder/uninstall.exe" "the uninstaller"
        signature_of "$folder/uninstall.exe" "the uninstaller"
        if [ -n "${VELKOR_SIGN_PFX:-}" ]; then
            say "signed and verified: ${signed_files[*]}"
        else
            say "not signed (no VELKOR_SIGN_PFX): the program, its DLLs, the installer and the uninstaller"
        fi
        run_program "$folder" "$out/windows-wine.png"
        [ "$(remembered)" = 0 ] || fail "a first start remembered $(remembered) centers"
        reg_has "$settings_key\\velkor-terminal" || fail "the installed program kept no settings in the registry"
        ! reg_has "$settings_key\\Velkor  Test" || fail "a first start made the old settings' key"
        first_window=$(sed -n 's/^probe: first window after \([0-9]*\) ms.*/\1/p' "$work/probe.lines")
    else
        run_program "$folder"
        [ "$(remembered)" = 1 ] || fail "the settings of the per-user copy were not kept ($(remembered) centers)"
    fi
    # The uninstaller runs a copy of itself and returns at once, so the
    # folder's going is what is waited for.
    "$wine" "$location\\uninstall.exe" /S </dev/null >/dev/null 2>&1
    for _ in $(seq 300); do [ -e "$folder" ] || break; sleep 0.2; done
    [ ! -e "$folder" ] || fail "/$scope: left behind: $(find "$folder" | head -5)"
    [ ! -e "$menu" ] || fail "/$scope: the Start-menu entry is left"
    ! reg_has "$root\\$uninstall_key" || fail "/$scope: the uninstall entry is left"
    reg_has "$settings_key\\velkor-terminal" || fail "/$scope: a silent uninstall removed the user's settings"
    say "/$scope: uninstalled: nothing of the program left, the user's settings kept"
done
"$wine" reg delete "$settings_key" /f </dev/null >/dev/null 2>&1
leftover=$(find "$WINEPREFIX/drive_c" -iname 'velkor-record-*' -o -iname '*velkor终端模拟*' | head -3)
[ -z "$leftover" ] || fail "left behind: $leftover"

# 5. The portable copy: unpacked, run, moved, run again. Its settings stay
# beside it and go with it, and the registry is the same before and after.
grep -qx "velkor-terminal-$version-x64/portable.txt" <<<"$zip_list" || fail "the zip has no portable.txt"
registry() { # FILE: the user's and the machine's registry
    "$wine" reg export HKCU "$(winpath "$1.user")" /y </dev/null >/dev/null 2>&1
    "$wine" reg export HKLM "$(winpath "$1.machine")" /y </dev/null >/dev/null 2>&1
    cat "$1.user" "$1.machine" | iconv -f UTF-16 -t UTF-8 > "$1"
}
mkdir -p "$work/here" "$work/there"
unzip -q "$zip" -d "$work/here"
portable_dir=$work/here/velkor-terminal-$version-x64
registry "$work/before.reg"
run_program "$portable_dir"
[ "$(remembered)" = 0 ] || fail "the fresh portable copy remembered $(remembered) centers"
ini=$portable_dir/Velkor/velkor-terminal.ini
grep -q '127.0.0.1' "$ini" 2>/dev/null || fail "the portable copy kept no settings in $ini"
mv "$portable_dir" "$work/there/"
portable_dir=$work/there/velkor-terminal-$version-x64
run_program "$portable_dir"
[ "$(remembered)" = 1 ] || fail "the moved portable copy did not find its settings ($(remembered) centers)"
registry "$work/after.reg"
if ! cmp -s "$work/before.reg" "$work/after.reg"; then
    diff "$work/before.reg" "$work/after.reg" | head -20 >&2
    fail "the portable copy changed the registry"
fi
! reg_has "$settings_key" || fail "the portable copy wrote $settings_key"
scale_96=$(sed -n 's/^probe: scale //p' "$work/probe.lines")
# 6. At 192 DPI (Windows' 200 %) the whole window scales: fonts and the fixed
# bands alike, so the designed layout holds and no title is clipped.
dpi_key='HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'
"$wine" reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 192 /f </dev/null >/dev/null 2>&1
"$wineserver" -k; "$wineserver" -p </dev/null >/dev/null 2>&1
run_program "$portable_dir"
"$wine" reg add "$dpi_key" /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1
scale_192=$(sed -n 's/^probe: scale //p' "$work/probe.lines")
[[ $scale_96 == "1, font height "*", window 566x483" ]] || fail "at 96 DPI: scale $scale_96"
[ "$scale_192" = "2, ${scale_96#1, }" ] ||
    fail "at 192 DPI the window is not scaled as a whole: scale $scale_192 (at 96 DPI $scale_96)"
say "at 192 DPI: scale $scale_192, as at 96 DPI ($scale_96) in designed pixels"
# 7. By hand, with a window manager and real key presses (xdotool): the
# installer asks for whom ("只为我自己安装", Alt+M), "运行" on its last page
# starts the program, and the uninstaller asks before removing the settings
# ("是", Y, removes them).
openbox </dev/null >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
window() { # NAME-PATTERN: waits for a window whose name matches, prints its id
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --name "$1" 2>/dev/null | tail -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
press() { # WINDOW KEY...: each key to that window, a moment apart for its page to come
    local id=$1; shift
    for key in "$@"; do
        xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
        xdotool key --clearmodifiers "$key"
        sleep 2
    done
}
"$wine" "$setup" </dev/null >/dev/null 2>&1 &
setup_window=$(window '^Velkor终端模拟 1.1 安装') || fail "the installer showed no window"
sleep 3 # its first page drawn
press "$setup_window" Return Return # welcome, licence
# The page that asks for whom adds a blank to the window's title.
for _ in $(seq 100); do [[ $(xdotool getwindowname "$setup_window") == *' ' ]] && break; sleep 0.2; done
[[ $(xdotool getwindowname "$setup_window") == *' ' ]] || fail "by hand: the installer did not ask for whom to install"
press "$setup_window" alt+m Return Return Return # for me, components, folder
for _ in $(seq 300); do reg_has "HKCU\\$uninstall_key" && break; sleep 0.2; done
reg_has "HKCU\\$uninstall_key" || fail "by hand: chosen for the current user, no uninstall entry in HKCU"
! reg_has "HKLM\\$uninstall_key" || fail "by hand: chosen for the current user, installed for all users"
sleep 2
press "$setup_window" Return # "完成" with "运行" ticked
program_window=$(window '^Velkor终端模拟$') || fail "\"运行\" did not start the program"
location=$("$wine" reg query "HKCU\\$uninstall_key" /v InstallLocation </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
folder=$(realpath "$("$wine" winepath -u "$location" 2>/dev/null | tr -d '\r')")
press "$program_window" alt+F4 # closed as an operator closes it
for _ in $(seq 150); do pgrep -f 'Velkor Terminal.velkor-terminal\.exe' >/dev/null || break; sleep 0.2; done
! pgrep -f 'Velkor Terminal.velkor-terminal\.exe' >/dev/null || fail "by hand: the program did not close"
reg_has "$settings_key\\velkor-terminal" || fail "by hand: the program kept no settings"
"$wine" "$location\\uninstall.exe" </dev/null >/dev/null 2>&1 &
press "$(window '^Velkor终端模拟 1.1 卸载')" Return # "卸载"
question=$(window '^Velkor终端模拟 1.1 卸载$') || fail "by hand: the uninstaller did not ask about the settings"
press "$question" y
for _ in $(seq 150); do [ -e "$folder" ] || break; sleep 0.2; done
[ ! -e "$folder" ] || fail "by hand: left behind: $(find "$folder" | head -3)"
! reg_has "$settings_key" || fail "by hand: asked to, the uninstaller kept the settings"
press "$(window '^Velkor终端模拟 1.1 卸载')" Return # "完成"
say "by hand: installed for the current user as chosen, started by \"运行\", uninstalled, the settings removed as answered"
kill "$wm_pid" 2>/dev/null || true
wm_pid=
say "portable: settings in $(basename "$(dirname "$ini")")/$(basename "$ini") beside the program, moved with it; the registry unchanged ($(wc -l <"$work/after.reg") lines)"
rm -rf "$work"

say "tests under Wine: ${tests_took} s"
say "installer: $(stat -c %s "$setup") bytes ($(basename "$setup")), portable zip: $(stat -c %s "$out/velkor-terminal-$version-x64.zip") bytes"
say "installed program's first window: ${first_window} ms after its start (Wine on Xvfb)"
say "picture of the window: $out/windows-wine.png"
say "all done in $(( $(date +%s) - started )) s"
[ "$tests_failed" -eq 0 ] || fail "Windows tests failed under Wine (above)"
