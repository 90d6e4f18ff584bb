#!/usr/bin/env bash
# Runs a Windows program of a build under Wine: CTest's emulator for the
# windows preset's test programs. The Wine prefix is the build's own,
# <build>/wine, with <build> found from the program's path; it is made on
# first use, with Wine's own fonts copied in, since a fresh prefix does not
# find them, and with Wine's null graphics driver, so that windows can be
# made and driven without a display.
#
#   wine-run.sh <program.exe> [arguments]
#   wine-run.sh --start-server <build>   make the prefix, keep one wineserver
#                                        and Wine's desktop up (build first)
#   wine-run.sh --stop-server <build>    end it, and whatever still runs in it
#   wine-run.sh --stop-all <build>       the same for every prefix of the
#                                        build (<build>/wine*): the end of a
#                                        test run
#   wine-run.sh --stop-prefix <prefix>   the same for a prefix of a test's own
#   wine-run.sh --server-pid <build>     print the prefix's wineserver's pid;
#                                        exit code 1 when none runs
#
# Every stop ends the prefix's server and every Wine process of the prefix:
# Wine's services (services.exe, winedevice.exe, ...), the desktop and any
# program; what outlives the server's own end (wineserver -k) is killed. It
# ends with exit code 1, naming them, when a Wine process of the prefix
# still runs after that, so that a test run that leaves one behind fails.
#
# A wineserver kept up for a whole test run saves every program the seconds
# that Wine's cold start costs. Should it go or stop answering, the next
# program ends what is left of it and starts it again the same way before it
# runs: a program would otherwise wait in Wine's loader for a server that
# does not answer until its test's time limit, or start a server of its own
# without the kept desktop.
#
# A program that ends with an exit code other than 0 is followed by a line
# on standard error that says what happened around it: the exit code and
# what it means under Wine, how long it ran, whether the prefix's server and
# the kept desktop were still there, and the last lines that the kept
# server, Wine's services and the desktop wrote (<prefix>/.server.log): a
# test under Wine never fails with no word, even when the program never
# reached its main.
#
# WINE_RUN_DISPLAY=x11 uses a second prefix, <build>/wine-x11, with Wine's X11
# driver, for a program to be seen on $DISPLAY; WINE_RUN_BUILD=<build> runs a
# program that lies outside the build folder. WINE_RUN_DPI=<dots per inch>
# uses a prefix of its own, <prefix>-dpi<dots per inch>, whose screen has that
# scale (the user's LogPixels, which Wine reads at the start of its server).
set -euo pipefail

usage="usage: wine-run.sh <program.exe> [arguments] | --start-server <build> | --stop-server <build> | --stop-all <build> | --stop-prefix <prefix> | --server-pid <build>"
mode=run
case ${1:?$usage} in
--start-server | --stop-server | --stop-all | --server-pid)
    mode=${1#--}
    build=$(cd "${2:?$usage}" && pwd)
    ;;
--stop-prefix)
    mode=stop-prefix
    build=""
    given_prefix=${2:?$usage}
    ;;
*)
    build=${WINE_RUN_BUILD:-$(cd "$(dirname "$1")" && pwd)}
    build=$(cd "$build" && pwd)
    while [[ $build != / && ! -f $build/CMakeCache.txt ]]; do
        build=$(dirname "$build")
    done
    [[ -f $build/CMakeCache.txt ]] || { echo "wine-run.sh: $1 lies in no build folder" >&2; exit 2; }
    ;;
esac

display=${WINE_RUN_DISPLAY:-null}
case $display in
null) export WINEPREFIX=$build/wine ;;
x11) export WINEPREFIX=$build/wine-x11 ;;
*) echo "wine-run.sh: WINE_RUN_DISPLAY is null or x11" >&2; exit 2 ;;
esac
dpi=${WINE_RUN_DPI:-}
[[ -z $dpi || $dpi =~ ^[1-9][0-9]*$ ]] || { echo "wine-run.sh: WINE_RUN_DPI is a number" >&2; exit 2; }
[[ -z $dpi ]] || WINEPREFIX=$WINEPREFIX-dpi$dpi
[[ $mode != stop-prefix ]] || WINEPREFIX=$given_prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono and no Gecko: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Debian's 64-bit Wine, called directly: its wine wrapper looks for a 32-bit
# Wine first and says so at every start.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x $wine ]] || wine=$(command -v wine)
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINELOADER=$wine WINESERVER=$wineserver

ready=$WINEPREFIX/.kestrana-prefix-1 # a new number makes older prefixes again

make_prefix() {
    [[ -f $ready ]] && return
    (
        flock 9
        [[ -f $ready ]] && exit 0
        "$wine" wineboot --init >/dev/null 2>&1 || true
        if [[ $display == null ]]; then
            "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        fi
        if [[ -n $dpi ]]; then
            "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
        fi
        fonts=$WINEPREFIX/drive_c/windows/Fonts
        mkdir -p "$fonts"
        cp -n /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true
        touch "$ready"
    ) 9>"$WINEPREFIX.lock"
}

kept=$WINEPREFIX/.server-kept # a test run keeps the server up
server_log=$WINEPREFIX/.server.log # what the kept server and its helpers say

# The prefix's wineserver: the one that works in a folder named after the
# prefix's device and inode numbers, in hexadecimal.
server_pid() {
    local device inode folder pid
    read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
    printf -v folder 'server-%x-%x' "$device" "$inode"
    for pid in $(pgrep -u "$(id -u)" '^wineserver' || true); do
        if [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */"$folder" ]]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# True while the prefix's wineserver runs and answers: it sends a program
# that connects to its socket its protocol's version at once. A server that
# is there but does not answer would keep every program waiting in Wine's
# loader. One that is merely slow, on a loaded machine, is given a minute:
# taken for lost, it would be killed with every program of the other tests
# that run in it, and a program that had just started would end without a
# word. A stopped one (state T) never answers.
server_answers() {
    local pid folder state
    pid=$(server_pid) || return 1
    state=$(sed 's/^.*) \(.\).*$/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
    [[ $state != [Tt] ]] || return 1
    folder=$(readlink "/proc/$pid/cwd") || return 1
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)
s.connect(sys.argv[1])
sys.exit(0 if s.recv(4) else 1)' "$folder/socket" 2>/dev/null
}

# Starts the server, Wine's services and the desktop for a test run. What is
# started here lives as long as the server, so it gets neither the caller's
# output nor the lock that a restart holds (descriptor 8).
keep_server() {
    "$wineserver" -w
    # Its output goes nowhere: a daemon that holds a caller's pipe keeps the
    # caller waiting. The same for Wine's own services, which the first
    # program starts and which live as long as the server: started here, they
    # hold none of CTest's pipes open.
    # (their words go to a file of the prefix, which a failed program's
    # report shows)
    echo "--- $(date '+%F %T') the kept server starts" >>"$server_log"
    "$wineserver" -p </dev/null >>"$server_log" 2>&1 8>&-
    "$wine" wineboot </dev/null >>"$server_log" 2>&1 8>&-
    # The same for the desktop's process, which serves every window: started
    # by a window test, it would hold that test's output open until the
    # desktop's last program has gone. The build's wine_desktop.exe starts
    # it here and keeps it until the server ends.
    local keeper=$build/tests/support/wine_desktop.exe
    [[ -f $keeper ]] || { echo "wine-run.sh: no $keeper: build the tests first" >&2; return 2; }
    local up=$WINEPREFIX/.desktop-up
    rm -f "$up"
    (cd "$WINEPREFIX" && exec "$wine" "$keeper" .desktop-up </dev/null >>"$server_log" 2>&1 8>&-) &
    local keeping=$!
    for _ in $(seq 600); do
        if [[ -f $up ]] || ! kill -0 "$keeping" 2>/dev/null; then break; fi
        sleep 0.1
    done
    [[ -f $up ]] || { echo "wine-run.sh: Wine's desktop did not come up (the keeper ended, or 60 s passed)" >&2; return 1; }
    touch "$kept"
}

# Ends the server with whatever runs in it; one that does not answer is
# killed, and its programs end with it (kill_server alone).
end_server() {
    timeout 10 "$wineserver" -k 2>/dev/null || true
    kill_server
}
kill_server() {
    local pid
    if pid=$(server_pid); then
        kill -KILL "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
}

# Ends the prefix's server and every Wine process of the prefix; exit code 1
# when one is still there afterwards. A Wine process (a loader or a server,
# as the link to its executable shows) of this user belongs to the prefix
# when its environment or its command line names it; other programs that
# merely carry the variable (a shell, Xvfb) are left alone. The programs end
# with their server, a moment later; what is still there after 10 s (such
# as Wine's services of a server that was killed, which wait for it for
# ever) is killed.
stop_prefix() {
    [[ -d $WINEPREFIX ]] || return 0
    rm -f "$kept"
    end_server
    python3 - "$WINEPREFIX" <<'PY'
import os, signal, sys, time

prefix = os.path.realpath(sys.argv[1])

def prefix_pids():
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        folder = "/proc/" + name
        try:
            if os.stat(folder).st_uid != os.getuid():
                continue
            if not os.path.basename(os.readlink(folder + "/exe")).startswith("wine"):
                continue
            with open(folder + "/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(folder + "/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ")
        except OSError:
            continue  # gone, or a zombie, which has no executable
        named = [os.fsdecode(v[len(b"WINEPREFIX="):]) for v in environ
                 if v.startswith(b"WINEPREFIX=")]
        # the prefix as a whole path: build/wine is not build/wine-x11
        words = command + b" "
        if any(os.path.realpath(v) == prefix for v in named) or any(
                os.fsencode(prefix) + end in words for end in (b"/", b" ")):
            found.append((int(name), command.decode(errors="replace").strip()))
    return found

def wait_until_gone(seconds):
    deadline = time.monotonic() + seconds
    while True:
        left = prefix_pids()
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.1)

left = wait_until_gone(10)
for pid, _ in left:
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass
left = wait_until_gone(5) if left else left
if left:
    print("wine-run.sh: Wine processes of %s still run after its stop:" % prefix, file=sys.stderr)
    for pid, command in left:
        print("  %d %s" % (pid, command), file=sys.stderr)
    sys.exit(1)
PY
}

# What an exit code of a program under Wine means: Wine hands on the low
# byte of the Windows exit code, so an NTSTATUS of the loader or of a crash
# arrives as its last byte; above 128 a signal ended Wine's process.
exit_meaning() {
    case $1 in
    1) echo "the program's own failure (a test's, for a test program)" ;;
    5) echo "0xC0000005, an access violation, if Wine gave it" ;;
    53) echo "0xC0000135, a DLL not found, if Wine gave it" ;;
    58) echo "0xC000013A, ended by Ctrl+C, if Wine gave it" ;;
    66) echo "0xC0000142, a DLL's start failed, if Wine gave it" ;;
    253) echo "0xC00000FD, a stack overflow, if Wine gave it" ;;
    *) if (($1 > 128)); then echo "signal $(($1 - 128)) ($(kill -l $(($1 - 128)) 2>/dev/null || echo ?))"; else echo "the program's"; fi ;;
    esac
}

# The report of a program that failed: $1 its exit code, $2 its run time in
# milliseconds, $3 the server's pid at its start (empty: none ran).
report_end() {
    local now server desktop
    now=$(server_pid) || now=""
    if [[ -z $3 ]]; then
        server="no server ran at its start; now ${now:-none runs}"
    elif [[ $now == "$3" ]]; then
        server="its server ($3) still runs"
    else
        server="its server ($3) has gone since its start; now ${now:-none runs}"
    fi
    if [[ ! -f $kept ]]; then
        desktop="no desktop kept"
    elif pgrep -u "$(id -u)" -f 'wine_desktop\.exe' >/dev/null; then
        desktop="the desktop keeper runs"
    else
        desktop="the desktop keeper has gone"
    fi
    echo "wine-run.sh: $(basename "$program") ended with exit code $1 ($(exit_meaning "$1")) after $2 ms;" \
        "$server; $desktop" >&2
    if [[ -s $server_log ]]; then
        echo "wine-run.sh: the last lines of $server_log:" >&2
        tail -n 20 "$server_log" | sed 's/^/  /' >&2
    fi
}

case $mode in
start-server)
    make_prefix
    # A server that an earlier run left (lingering, or kept up by a run that
    # was cut short) gives way to this one, with whatever still ran in it.
    rm -f "$kept"
    end_server
    keep_server
    ;;
stop-server | stop-prefix)
    stop_prefix
    ;;
stop-all)
    # the kept prefix, Wine's X11 one, the scale ones, the installer test's
    failed=0
    for prefix in "$build"/wine*/; do
        [[ -f $prefix/system.reg ]] || continue
        WINEPREFIX=${prefix%/}
        kept=$WINEPREFIX/.server-kept
        stop_prefix || failed=1
    done
    exit "$failed"
    ;;
server-pid)
    server_pid
    ;;
run)
    make_prefix
    # One program restarts a lost server while the others of a parallel run
    # wait for it, then find it up.
    if [[ -f $kept ]] && ! server_answers; then
        (
            flock 8
            server_answers && exit 0
            echo "wine-run.sh: the kept wineserver has gone or does not answer; starting it again" >&2
            kill_server
            keep_server ||
                { echo "wine-run.sh: the kept wineserver had gone and could not be started again" >&2; exit 1; }
        ) 8>"$WINEPREFIX.server-lock"
    fi
    program=$1
    server_at_start=$(server_pid) || server_at_start=""
    started=$(date +%s%N)
    # Run, not replaced by Wine, so that its end can be reported: an end
    # signal for this script goes on to the program, and the report waits
    # for its end. (The standard input is its own: a program in the
    # background of a script would have none.)
    "$wine" "$@" <&0 &
    child=$!
    trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
    status=0
    wait "$child" || status=$?
    while kill -0 "$child" 2>/dev/null; do
        status=0
        wait "$child" || status=$?
    done
    if ((status != 0)); then
        report_end "$status" $((($(date +%s%N) - started) / 1000000)) "$server_at_start"
    fi
    exit "$status"
    ;;
esac
