#!/usr/bin/env bash
# The installer under Wine, as a Windows user meets it, on a virtual X
# display:
#   - a silent install (/S) puts Kestrana.exe and Kestrana.com (the zip's
#     own) and the uninstaller into %LOCALAPPDATA%\Programs\Kestrana, with a Start menu
#     entry and an entry in the user's Add/Remove programs; the installer asks
#     for no administrator rights;
#   - "Start Kestrana when I sign in" in its silent form: /AUTOSTART adds a
#     value under the user's Run key that starts the installed Kestrana.exe,
#     /NOAUTOSTART removes it, and an install with neither (an upgrade)
#     keeps it as it is;
#   - the same box on the installer's page, driven by its keys: it starts as
#     the Run value is, and a tick survives Back and Next (what is checked is
#     the Run value that the install leaves, as the box's own state cannot be
#     read from outside under Wine);
#   - the program, started from the Start menu entry, reads Kestrana.ini
#     beside itself (a mapping that cannot start brings an error box titled
#     "Kestrana", the title that the name Kestrana.exe gives), shows its main
#     window, and writes the file back there when the window is closed with
#     Alt+F4;
#   - an install or a silent uninstall while the program cannot be closed
#     (its error box at the start is open, or its editor) gives up with exit
#     code 2 and leaves the program running and every file in place;
#   - an install over the running program closes it the way its close box
#     does (it saves Kestrana.ini) and replaces it;
#   - an install and a silent uninstall while the program runs without its
#     window (--no-window) end it through its hidden window, with exit code
#     0, and go on; with the start at sign-in set, the install starts such a
#     copy that had no console again after it, and leaves one that ran in a
#     console ended;
#   - the silent uninstall that the Add/Remove programs entry names, run
#     while the program runs, closes it the same way, removes the program
#     and both entries before it ends with exit code 0 (and the uninstaller
#     right after), removes the Run value, and keeps Kestrana.ini.
#
#   check-setup.sh <Kestrana-x.y-setup.exe> <Kestrana-x.y-win64.zip> <wine prefix>
#
# The prefix is this test's own, made on first use and kept: an installed
# program, a Start menu and a display are things the other tests' prefix
# should not carry, and its Wine server starts with this display.
set -Eeuo pipefail
# A command that ends the check, in a function too (-E), says so: which
# line, which command, which status (set -e alone would end it without a
# word).
trap 'status=$?; echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with exit status $status" >&2' ERR
# (A pipe's reader never leaves before the end of its input: under pipefail
# the writer's SIGPIPE would fail the pipe.)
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
# ends the prefix's server and every Wine process of the prefix
wine_run=$(dirname "$(realpath "$0")")/../../cmake/wine-run.sh

readonly caption="Kestrana v1.1" title="Kestrana"
readonly uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrana'
readonly run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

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
# The Run value that starts Kestrana at sign-in; empty when there is none.
run_value() {
    win reg query "$run_key" /v Kestrana | sed -n "s/^ *Kestrana \{4\}REG_[A-Z]* \{4\}//p"
}

xvfb="" holder=""
# Nothing of the prefix outlives the test: a Wine process that does fails it.
cleanup() {
    local status=$?
    if ! "$wine_run" --stop-prefix "$WINEPREFIX"; then
        echo "FAIL: Wine processes of the test's prefix outlived it"
        status=1
    fi
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    [[ -n $holder ]] && kill "$holder" 2>/dev/null
    rm -f "${display_file:-}" "${port_file:-}" "${copy_errors:-}"
    exit "$status"
}
trap cleanup EXIT

step "a virtual X display and the Wine prefix $WINEPREFIX"
"$wine_run" --stop-prefix "$WINEPREFIX" || true # whatever an earlier run of this test left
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
"$wine" reg delete "$run_key" /v Kestrana /f >/dev/null 2>&1 || true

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
unzip -p "$zip" Kestrana.com | cmp -s - "$folder/Kestrana.com" ||
    die "the installed Kestrana.com is not the zip's"
[[ -f $folder/Uninstall.exe ]] || die "no Uninstall.exe in $folder"
[[ -f $shortcut ]] || die "no Start menu entry"
[[ $(registry_value DisplayName) == Kestrana ]] || die "no Add/Remove programs entry"
# The uninstaller runs where it is (_?=), so that its caller waits for it
# and gets its exit code.
[[ $(registry_value QuietUninstallString) == "\"$location\\Uninstall.exe\" /S _?=$location" ]] ||
    die "the silent uninstall command is '$(registry_value QuietUninstallString)'"
[[ -z $(run_value) ]] || die "an install without /AUTOSTART added the Run value '$(run_value)'"

step "/AUTOSTART turns the start at sign-in on, /NOAUTOSTART off, and an install with neither keeps it"
readonly run_command="\"$location\\Kestrana.exe\""
# options, then whether the Run value is there afterwards
for install in "/AUTOSTART on" "- on" "/NOAUTOSTART off" "- off" "/AUTOSTART on"; do
    read -r option expected <<<"$install"
    rc=0
    if [[ $option == - ]]; then
        "$wine" "$setup" /S 2>/dev/null || rc=$?
    else
        "$wine" "$setup" /S "$option" 2>/dev/null || rc=$?
    fi
    ((rc == 0)) || die "the silent install with '$option' ended with exit code $rc"
    if [[ $expected == on ]]; then
        [[ $(run_value) == "$run_command" ]] ||
            die "after an install with '$option' the Run value is '$(run_value)', not '$run_command'"
    else
        [[ -z $(run_value) ]] || die "after an install with '$option' the Run value is '$(run_value)'"
    fi
done

step "the installer's page: the box starts as the Run value is, and a tick survives Back and Next"
# setup_page <key...>: the installer with its pages, its directory page left
# with Next (Alt+N) and then the given keys, then Install (Alt+I); on the
# finish page the box that would start the program is cleared (it has the
# focus) and Finish (Alt+F) ends it. Its exit code in $rc.
setup_window() { window=$(xdotool search --onlyvisible --name '^Kestrana [0-9.]* Setup' 2>/dev/null | sed -n 1p); }
# The finish page is the only one that is white where the others show the
# page's grey (no control's text can be read from outside under Wine).
finish_page() {
    local X Y
    eval "$(xdotool getwindowgeometry --shell "$window")"
    grep -q '#FFFFFFFFFFFF' <<<"$(import -window root -crop "1x1+$((X + 450))+$((Y + 250))" txt:- 2>/dev/null)"
}
setup_page() {
    "$wine" "$setup" 2>/dev/null &
    local running=$!
    wait_until 60 setup_window || die "no installer window within 60 s"
    xdotool windowfocus --sync "$window"
    # Keys are taken in order by the installer's one thread: each page is
    # up before the next key reaches it.
    xdotool key --clearmodifiers alt+n "$@" alt+i
    wait_until 120 finish_page || die "no finish page within 120 s of Install"
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers space alt+f
    rc=0
    wait "$running" || rc=$?
}
# The value is there (set by the last silent install): untouched, the box
# stays ticked through Back and Next.
setup_page alt+b alt+n
((rc == 0)) || die "the install through the pages ended with exit code $rc"
[[ $(run_value) == "$run_command" ]] ||
    die "an install through the pages that left the box alone removed the Run value"
# Cleared silently, then ticked (Alt+S), Back (Alt+B) and Next (Alt+N).
install_silently_without_autostart() {
    rc=0
    "$wine" "$setup" /S /NOAUTOSTART 2>/dev/null || rc=$?
    ((rc == 0)) || die "the silent install with /NOAUTOSTART ended with exit code $rc"
}
install_silently_without_autostart
setup_page alt+s alt+b alt+n
((rc == 0)) || die "the install through the pages ended with exit code $rc"
[[ $(run_value) == "$run_command" ]] || die "the tick was lost on Back and Next: no Run value"
# ... and cleared again on the page
setup_page alt+s
[[ -z $(run_value) ]] || die "a box cleared on the page left the Run value '$(run_value)'"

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
# find_window <name>: the shown window of exactly that name, in $window.
find_window() { window=$(xdotool search --onlyvisible --name "^${1//./\\.}\$" 2>/dev/null | sed -n 1p); }
main_window() { find_window "$caption"; }
no_main_window() { ! main_window; }
# start_program: the program, started from the Start menu, shows its error
# box for the busy port; $window is that box.
start_program() {
    "$wine" start "$(win winepath -w "$shortcut")" 2>/dev/null
    wait_until 120 find_window "$title" ||
        die "no error box titled '$title' within 120 s (windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ','))"
    echo "error box $window: $(xdotool getwindowname "$window")"
}
# show_main_window: the error box confirmed, the main window comes; $window.
show_main_window() {
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers Return
    wait_until 120 main_window || die "no window '$caption' within 120 s"
    echo "window $window: $(xdotool getwindowname "$window"), $(xdotool getwindowgeometry "$window" | tr -s '\n ' ' ')"
}
# installed: every file and entry of the installed program is in place.
installed() {
    unzip -p "$zip" Kestrana.exe | cmp -s - "$folder/Kestrana.exe" || die "Kestrana.exe is not the zip's"
    unzip -p "$zip" Kestrana.com | cmp -s - "$folder/Kestrana.com" || die "Kestrana.com is not the zip's"
    [[ -f $folder/Uninstall.exe ]] || die "no Uninstall.exe in $folder"
    [[ -f $shortcut ]] || die "no Start menu entry"
    [[ $(registry_value DisplayName) == Kestrana ]] || die "no Add/Remove programs entry"
}
# install [option...] / uninstall: a silent install, or the entry's silent
# uninstall (/S _?=<folder>, one argument each, as the folder holds no
# space), and its exit code in $rc.
install() {
    rc=0
    "$wine" "$setup" /S "$@" 2>/dev/null || rc=$?
}
uninstall() {
    rc=0
    "$wine" "$location\\Uninstall.exe" /S "_?=$location" 2>/dev/null || rc=$?
}
# Something other than the list, written while the program runs: only the
# program's own save at its close brings the list back.
spoil_mapping_file() { printf '[Stale]\r\nItemName=Stale\r\n' >"$folder/Kestrana.ini"; }
saved_list() {
    cmp -s "$folder/Kestrana.ini" <(printf %s "$saved") ||
        die "$1: Kestrana.ini is not the saved list: $(od -c "$folder/Kestrana.ini" | sed -n 1,10p)"
}

start_program

step "while the program's error box is open, an install and a silent uninstall give up"
# The program's main window is not shown yet: there is nothing to close.
install
((rc == 2)) || die "the install while the error box was open ended with exit code $rc, not 2"
uninstall
((rc == 2)) || die "the silent uninstall while the error box was open ended with exit code $rc, not 2"
installed
find_window "$title" || die "the error box has gone"
show_main_window

step "while the program's editor is open, a silent uninstall gives up"
# Tab from the list to Add, Space: the modal editor disables the main window.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Tab space
wait_until 60 find_window "Port Editor" || die "no editor within 60 s"
editor=$window
uninstall
((rc == 2)) || die "the silent uninstall while the editor was open ended with exit code $rc, not 2"
installed
find_window "Port Editor" || die "the editor has gone"
xdotool windowfocus --sync "$editor"
xdotool key --clearmodifiers alt+F4
wait_until 60 bash -c "! xdotool search --onlyvisible --name '^Port Editor\$' >/dev/null 2>&1" ||
    die "the editor did not close on Alt+F4"
main_window || die "the main window has gone"

step "an install over the running program closes it, which saves Kestrana.ini, and replaces it"
spoil_mapping_file
install /AUTOSTART
((rc == 0)) || die "the install over the running program ended with exit code $rc"
saved_list "after the install"
installed
[[ $(run_value) == "$run_command" ]] || die "no Run value after an install with /AUTOSTART"
wait_until 30 no_main_window || die "the program still shows its window after the install"

step "Alt+F4 closes the window; the program saves Kestrana.ini beside itself"
start_program
show_main_window
spoil_mapping_file
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+F4
wait_for_programs 120 "the program did not end within 120 s of Alt+F4"
saved_list "after Alt+F4"

step "an install and a silent uninstall end a copy running without its window"
# The file's enabled mapping is on the held port: the copy keeps trying it,
# and runs. It never writes the file.
# start_without_window: Kestrana.exe --no-window of the installed folder,
# in the background ($copy), its standard error in $copy_errors.
copy_errors=$(mktemp)
start_without_window() {
    : >"$copy_errors"
    "$wine" "$location\\Kestrana.exe" --no-window 2>"$copy_errors" &
    copy=$!
    wait_until 60 grep -q "^Busy: cannot listen" "$copy_errors" ||
        die "the copy without its window did not start: $(cat "$copy_errors")"
}
copy_ended() { ! kill -0 "$copy" 2>/dev/null; }
expect_copy_ended() {
    wait_until 30 copy_ended || die "$1: the copy without its window still runs"
    local code=0
    wait "$copy" || code=$?
    ((code == 0)) || die "$1: the copy without its window ended with exit code $code: $(cat "$copy_errors")"
    saved_list "$1"
}
# The Run value is set (the last install had /AUTOSTART): the copy, which
# has no console, as the one that the sign-in starts, runs again after the
# install, and the uninstall ends that one too.
# copies_without_window: the Kestrana.exe --no-window processes of the
# installed folder, one process id a line.
copies_without_window() {
    python3 - "$WINEPREFIX" <<'PY'
import os, sys
for name in os.listdir("/proc"):
    try:
        with open("/proc/%s/cmdline" % name, "rb") as f:
            words = f.read().split(b"\0")
        with open("/proc/%s/environ" % name, "rb") as f:
            environ = f.read().split(b"\0")
    except OSError:
        continue
    if b"WINEPREFIX=" + os.fsencode(sys.argv[1]) not in environ:
        continue
    if any(w.endswith(b"\\Kestrana.exe") for w in words) and b"--no-window" in words:
        print(name)
PY
}
started_again() { [[ -n $(copies_without_window) ]]; }
none_without_window() { [[ -z $(copies_without_window) ]]; }
[[ -n $(run_value) ]] || die "the Run value is not set before the upgrade"
start_without_window
install
((rc == 0)) || die "the install over a copy without its window ended with exit code $rc"
expect_copy_ended "the install"
installed
wait_until 30 started_again || die "the install did not start the copy without its window again"
echo "started again: process $(copies_without_window | tr '\n' ' ')"
uninstall
((rc == 0)) || die "the silent uninstall of the copy started again ended with exit code $rc"
wait_until 30 none_without_window || die "the uninstall did not end the copy started again"
install
((rc == 0)) || die "the install after the uninstall ended with exit code $rc"

# A copy in a console (cmd's, here) is ended as Ctrl+C would end it, and is
# not started again by the install: its user starts it in its console.
: >"$copy_errors"
"$wine" cmd /c "$location\\Kestrana.exe" --no-window </dev/null >"$copy_errors" 2>&1 &
console_copy=$!
wait_until 60 grep -q "^Busy: cannot listen" "$copy_errors" ||
    die "the copy in a console did not start: $(cat "$copy_errors")"
install
((rc == 0)) || die "the install over a copy in a console ended with exit code $rc"
wait_until 30 bash -c "! kill -0 $console_copy 2>/dev/null" || die "the copy in a console still runs"
# (what the install starts, it has started before it ends)
none_without_window || die "the install started the copy that ran in a console again"

start_without_window
uninstall
((rc == 0)) || die "the silent uninstall of a copy without its window ended with exit code $rc"
expect_copy_ended "the uninstall"
[[ ! -e $folder/Kestrana.exe ]] || die "Kestrana.exe is still there after the uninstall"
wait_until 30 test ! -e "$folder/Uninstall.exe" || die "Uninstall.exe is still there 30 s after the uninstall"
rm -f "$copy_errors"
install
((rc == 0)) || die "the install after the uninstall ended with exit code $rc"

step "the silent uninstall, while the program runs, closes it, removes the Run value and keeps Kestrana.ini"
start_program
show_main_window
spoil_mapping_file
uninstall
((rc == 0)) || die "the silent uninstall ended with exit code $rc"
# All is done when the uninstaller has ended, but for Uninstall.exe itself,
# which a copy of it deletes as soon as it has ended.
saved_list "after the uninstall"
[[ ! -e $folder/Kestrana.exe ]] || die "Kestrana.exe is still there after the uninstall"
[[ ! -e $shortcut ]] || die "the Start menu entry is still there"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || die "the Add/Remove programs entry is still there"
[[ -z $(run_value) ]] || die "the Run value '$(run_value)' is still there after the uninstall"
wait_until 30 test ! -e "$folder/Uninstall.exe" || die "Uninstall.exe is still there 30 s after the uninstall"
left=$(ls -A "$folder")
[[ $left == Kestrana.ini ]] || die "after the uninstall the folder holds: $left"
wait_for_programs 120 "a program of the prefix did not end within 120 s of the uninstall"
rm -rf "$folder"

echo "installed, started, closed, installed over and uninstalled under Wine"
