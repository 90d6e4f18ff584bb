#!/usr/bin/env bash
# The installer under Wine, as a Windows user meets it, on a virtual X
# display:
#   - a silent install (/S) puts Kestrana.exe (the zip's own) and the
#     uninstaller into %LOCALAPPDATA%\Programs\Kestrana, with a Start menu
#     entry and an entry in the user's Add/Remove programs; the installer asks
#     for no administrator rights;
#   - the program, started from the Start menu entry, reads Kestrana.ini
#     beside itself (a mapping that cannot start brings an error box titled
#     "Kestrana", the title that the name Kestrana.exe gives), shows its main
#     window, and writes the file back there when the window is closed with
#     Alt+F4;
#   - an install while the program runs gives up and leaves it running;
#   - a silent uninstall removes the program, the uninstaller and both
#     entries, and keeps Kestrana.ini.
#
#   check-setup.sh <Kestrana-x.y-setup.exe> <Kestrana-x.y-win64.zip> <wine prefix>
#
# The prefix is this test's own, made on first use and kept: an installed
# program, a Start menu and a display are things the other tests' prefix
# should not carry, and its Wine server starts with this display.
set -euo pipefail
usage="usage: check-setup.sh <setup.exe> <zip> <wine prefix>"
setup=$(realpath "${1:?$usage}")
zip=$(realpath "${2:?$usage}")
export WINEPREFIX=${3:?$usage}
export WINEARCH=win64 WINEDEBUG=-all
# No Mono and no Gecko; and no winemenubuilder, which would copy the Start
# menu entry into this machine's own desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x $wine ]] || wine=$(command -v wine)
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINELOADER=$wine WINESERVER=$wineserver

readonly caption="Kestrana v1.1" title="Kestrana"
readonly uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrana'

step() { echo "--- $*"; }
die() {
    echo "FAIL: $*"
    exit 1
}
# wait_until <seconds> <command...>: true once the command succeeds.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
# Waits for every Windows program of the prefix to end: the server then ends
# too, a few seconds after the last one.
wait_for_programs() {
    timeout "$1" "$wineserver" -w || die "$2"
}
win() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { win winepath -u "$1"; }
registry_value() {
    win reg query "$uninstall_key" /v "$1" | sed -n "s/^ *$1 \{4\}REG_[A-Z]* \{4\}//p"
}

xvfb="" holder=""
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    [[ -n $holder ]] && kill "$holder" 2>/dev/null
    rm -f "${display_file:-}" "${port_file:-}"
}
trap cleanup EXIT

step "a virtual X display and the Wine prefix $WINEPREFIX"
"$wineserver" -k 2>/dev/null || true # whatever an earlier run of this test left
# The display comes first: the desktop process that the prefix's first
# program starts serves every window of the session on its display.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
wait_until 30 test -s "$display_file" || die "Xvfb did not start"
DISPLAY=":$(head -n 1 "$display_file")"
export DISPLAY
if [[ ! -f $WINEPREFIX/.kestrana-ready ]]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.kestrana-ready"
fi

local_appdata=$(win cmd /c echo %LOCALAPPDATA%)
appdata=$(win cmd /c echo %APPDATA%)
[[ $local_appdata == ?:\\* && $appdata == ?:\\* ]] || die "no user folders in the prefix"
location="$local_appdata\\Programs\\Kestrana"
folder=$(unix_path "$location")
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrana.lnk")
# A run that failed half-way may have left an installed program.
rm -rf "$folder" "$shortcut"
"$wine" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true

step "the installer asks for no administrator rights"
grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" ||
    die "the installer's manifest does not run it as the invoking user"

step "a silent install"
rc=0
"$wine" "$setup" /S 2>/dev/null || rc=$?
((rc == 0)) || die "the silent install ended with exit code $rc"
[[ $(registry_value InstallLocation) == "$location" ]] ||
    die "installed in '$(registry_value InstallLocation)', not in '$location'"
unzip -p "$zip" Kestrana.exe | cmp -s - "$folder/Kestrana.exe" ||
    die "the installed Kestrana.exe is not the zip's"
[[ -f $folder/Uninstall.exe ]] || die "no Uninstall.exe in $folder"
[[ -f $shortcut ]] || die "no Start menu entry"
[[ $(registry_value DisplayName) == Kestrana ]] || die "no Add/Remove programs entry"
[[ $(registry_value QuietUninstallString) == "\"$location\\Uninstall.exe\" /S" ]] ||
    die "the silent uninstall command is '$(registry_value QuietUninstallString)'"

step "the installed program, started from the Start menu, reads Kestrana.ini beside itself"
# The second mapping's port is held by a listener of this test, so its start
# fails: the error box that says so carries the program's title.
port_file=$(mktemp)
python3 -c 'import socket, time
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$port_file" &
holder=$!
wait_until 30 test -s "$port_file" || die "no port held"
port=$(<"$port_file")
printf '[Web]\nItemName=Web\nDefaultPort=0\nMappedHost=127.0.0.1\nMappedPort=80\nEnabled=0\n' \
    >"$folder/Kestrana.ini"
printf '[Busy]\nItemName=Busy\nDefaultPort=%s\nMappedHost=127.0.0.1\nMappedPort=80\nEnabled=1\n' \
    "$port" >>"$folder/Kestrana.ini"
saved=$'[0]\r\nItemName=Web\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\nMappedPort=80\r\nEnabled=0\r\n\r\n'
saved+=$'[1]\r\nItemName=Busy\r\nDefaultPort='$port$'\r\nMappedHost=127.0.0.1\r\nMappedPort=80\r\nEnabled=1\r\n\r\n'
"$wine" start "$(win winepath -w "$shortcut")" 2>/dev/null
# find_window <name>: the shown window of exactly that name, in $window.
find_window() { window=$(xdotool search --onlyvisible --name "^${1//./\\.}\$" 2>/dev/null | head -n 1); }
wait_until 120 find_window "$title" ||
    die "no error box titled '$title' within 120 s (windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ','))"
echo "error box $window: $(xdotool getwindowname "$window")"
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Return
main_window() { find_window "$caption"; }
wait_until 120 main_window || die "no window '$caption' within 120 s"
echo "window $window: $(xdotool getwindowname "$window"), $(xdotool getwindowgeometry "$window" | tr -s '\n ' ' ')"

step "an install while the program runs gives up"
rc=0
"$wine" "$setup" /S 2>/dev/null || rc=$?
((rc == 2)) || die "the install over the running program ended with exit code $rc, not 2"
main_window || die "the install ended the running program"

step "Alt+F4 closes the window; the program saves Kestrana.ini beside itself"
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+F4
wait_for_programs 120 "the program did not end within 120 s of Alt+F4"
cmp -s "$folder/Kestrana.ini" <(printf %s "$saved") ||
    die "Kestrana.ini beside the program is not the saved list: $(od -c "$folder/Kestrana.ini" | head)"

step "a silent uninstall keeps Kestrana.ini"
rc=0
"$wine" "$location\\Uninstall.exe" /S 2>/dev/null || rc=$?
((rc == 0)) || die "the silent uninstall ended with exit code $rc"
# The uninstaller runs on from a copy of itself, so that it can remove itself.
wait_for_programs 120 "the uninstaller did not end within 120 s"
[[ -f $folder/Kestrana.ini ]] || die "the uninstall removed Kestrana.ini"
cmp -s "$folder/Kestrana.ini" <(printf %s "$saved") || die "the uninstall changed Kestrana.ini"
left=$(ls -A "$folder")
[[ $left == Kestrana.ini ]] || die "after the uninstall the folder holds: $left"
[[ ! -e $shortcut ]] || die "the Start menu entry is still there"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || die "the Add/Remove programs entry is still there"
rm -rf "$folder"

echo "installed, started, closed and uninstalled under Wine"
