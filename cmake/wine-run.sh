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
#
# A wineserver kept up for a whole test run saves every program the seconds
# that Wine's cold start costs.
#
# WINE_RUN_DISPLAY=x11 uses a second prefix, <build>/wine-x11, with Wine's X11
# driver, for a program to be seen on $DISPLAY; WINE_RUN_BUILD=<build> runs a
# program that lies outside the build folder. WINE_RUN_DPI=<dots per inch>
# uses a prefix of its own, <prefix>-dpi<dots per inch>, whose screen has that
# scale (the user's LogPixels, which Wine reads at the start of its server).
set -euo pipefail

usage="usage: wine-run.sh <program.exe> [arguments] | --start-server <build> | --stop-server <build>"
mode=run
case ${1:?$usage} in
--start-server | --stop-server)
    mode=${1#--}
    build=$(cd "${2:?$usage}" && pwd)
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

case $mode in
start-server)
    make_prefix
    # A server that an earlier run left (lingering, or kept up by a run that
    # was cut short) gives way to this one, with whatever still ran in it.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    # Its output goes nowhere: a daemon that holds a caller's pipe keeps the
    # caller waiting. The same for Wine's own services, which the first
    # program starts and which live as long as the server: started here, they
    # hold none of CTest's pipes open.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >/dev/null 2>&1
    # The same for the desktop's process, which serves every window: started
    # by a window test, it would hold that test's output open until the
    # desktop's last program has gone. The build's wine_desktop.exe starts
    # it here and keeps it until the server ends.
    keeper=$build/tests/support/wine_desktop.exe
    [[ -f $keeper ]] || { echo "wine-run.sh: no $keeper: build the tests first" >&2; exit 2; }
    up=$WINEPREFIX/.desktop-up
    rm -f "$up"
    (cd "$WINEPREFIX" && exec "$wine" "$keeper" .desktop-up </dev/null >/dev/null 2>&1) &
    keeping=$!
    for _ in $(seq 600); do
        if [[ -f $up ]] || ! kill -0 "$keeping" 2>/dev/null; then break; fi
        sleep 0.1
    done
    [[ -f $up ]] || { echo "wine-run.sh: Wine's desktop did not come up (the keeper ended, or 60 s passed)" >&2; exit 1; }
    ;;
stop-server)
    "$wineserver" -k 2>/dev/null || true
    ;;
run)
    make_prefix
    exec "$wine" "$@"
    ;;
esac
