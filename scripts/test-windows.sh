#!/usr/bin/env bash
# Tries the Windows build of scripts/build-windows.sh under Wine, headless:
#   1. every Windows test program (one ctest test each) under Wine;
#   2. the installer, silently (/S): files, Start-menu entry, uninstall entry;
#   3. the installed program, on Xvfb with Windows' own platform plugin: a probe
#      (tests/package/windows) logs it in to a center on loopback, as an
#      operator would, and closes it with its own button;
#   4. the uninstaller, silently: nothing of the program is left.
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

xvfb_pid= center_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [ -n "$center_pid" ] && kill "$center_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A prefix made headless once (about 15 s), then reused; made anew when a
# run that failed left the program installed.
program_dir="$WINEPREFIX/drive_c/Program Files/Velkor Terminal"
if [ -e "$program_dir" ]; then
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
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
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
ctest --test-dir "$out/velkor" --output-on-failure --timeout 900 </dev/null || tests_failed=1
tests_took=$(( $(date +%s) - tests_from ))

# 2. The installer.
menu_entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkor终端模拟.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorTerminal'
[ ! -e "$program_dir" ] || fail "the program is installed already in $program_dir"
"$wine" "$setup" /S </dev/null >/dev/null 2>&1
for f in velkor-terminal.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm qt.conf LICENSE.txt uninstall.exe; do
    [ -f "$program_dir/$f" ] || fail "not installed: $f"
done
[ -f "$program_dir/yaml-cpp-LICENSE.txt" ] || fail "not installed: yaml-cpp-LICENSE.txt"
[ -f "$menu_entry" ] || fail "no Start-menu entry"
"$wine" reg query "$uninstall_key" /v DisplayName </dev/null 2>/dev/null | grep -q 'Velkor' ||
    fail "no uninstall entry"
say "installed: $(find "$program_dir" -type f | wc -l) files, Start-menu entry, uninstall entry"

# 3. The installed program, logging in to a center on loopback.
work=$(mktemp -d)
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
# Wine hands no QT_* variable to Windows programs, so the probe goes where the
# program looks for plugins (qt.conf), named with Qt's -plugin option, and is
# taken away again before the uninstaller runs.
mkdir -p "$program_dir/generic"
cp "$out/velkor/probe/generic/velkorprobe.dll" "$program_dir/generic/"
status=0
VELKOR_PROBE_PORT=$(cat "$work/port") VELKOR_PROBE_OUT=$(winpath "$work/probe.txt") \
    VELKOR_PROBE_SHOT=$(winpath "$out/windows-wine.png") \
    timeout 120 "$wine" "C:\\Program Files\\Velkor Terminal\\velkor-terminal.exe" -plugin velkorprobe \
    </dev/null >/dev/null 2>&1 || status=$?
rm -r "$program_dir/generic"
[ "$status" -eq 0 ] || fail "the installed program did not end by its own close button ($status)"
wait "$center_pid" || true
center_pid=
tr -d '\r' < "$work/probe.txt" > "$work/probe.lines" # written with Windows' line ends
cat "$work/probe.lines"
grep -q '^probe: status "已连接中心"$' "$work/probe.lines" || fail "the program did not log in"
grep -q '^probe: closing$' "$work/probe.lines" || fail "the program was not closed by its button"
[[ $(cat "$work/login" 2>/dev/null) == "ff 0d 09 01"* ]] || fail "the center got no login frame"
say "the center got the login frame $(cat "$work/login")"
first_window=$(sed -n 's/^probe: first window after \([0-9]*\) ms.*/\1/p' "$work/probe.lines")
rm -rf "$work"

# 4. The uninstaller: it runs a copy of itself and returns at once, so the
# folder's going is what is waited for.
"$wine" "C:\\Program Files\\Velkor Terminal\\uninstall.exe" /S </dev/null >/dev/null 2>&1
for _ in $(seq 300); do [ -e "$program_dir" ] || break; sleep 0.2; done
[ ! -e "$program_dir" ] || fail "left behind: $(find "$program_dir" | head -5)"
[ ! -e "$menu_entry" ] || fail "the Start-menu entry is left"
! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1 || fail "the uninstall entry is left"
! "$wine" reg query 'HKCU\Software\Velkor' </dev/null >/dev/null 2>&1 || fail "the settings are left"
leftover=$(find "$WINEPREFIX/drive_c" -iname 'velkor-record-*' -o -iname '*velkor终端模拟*' | head -3)
[ -z "$leftover" ] || fail "left behind: $leftover"
say "uninstalled: nothing of the program left"

say "tests under Wine: ${tests_took} s"
say "installer: $(stat -c %s "$setup") bytes ($(basename "$setup")), portable zip: $(stat -c %s "$out/velkor-terminal-$version-x64.zip") bytes"
say "installed program's first window: ${first_window} ms after its start (Wine on Xvfb)"
say "picture of the window: $out/windows-wine.png"
say "all done in $(( $(date +%s) - started )) s"
[ "$tests_failed" -eq 0 ] || fail "Windows tests failed under Wine (above)"
