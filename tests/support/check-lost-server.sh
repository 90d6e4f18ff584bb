#!/usr/bin/env bash
# A lost Wine server costs the next test program seconds: the test run's
# wineserver is killed, or stopped so that it is there but answers nothing,
# and each time the next program of the build, run as CTest runs it
# (through wine-run.sh, its output a pipe), ends with its output closed
# within a minute and finds the server kept up again.
#
#   check-lost-server.sh <wine-run.sh> <build> <program.exe> [arguments]
#
# It kills the prefix's server, so it runs alone (RUN_SERIAL). Without a
# server kept for the run it keeps one for itself and ends it after.
set -euo pipefail
usage="usage: check-lost-server.sh <wine-run.sh> <build> <program.exe> [arguments]"
wine_run=${1:?$usage}
build=$(cd "${2:?$usage}" && pwd)
shift 2
[[ -n ${1:-} ]] || { echo "$usage" >&2; exit 2; }
prefix=$build/wine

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
        sleep 0.1
    done
}
# The pid of the prefix's server.
server_pid() { "$wine_run" --server-pid "$build"; }

work=$(mktemp -d)
own_server=0 stopped=""
cleanup() {
    if [[ -n $stopped ]]; then kill -KILL "$stopped" 2>/dev/null || true; fi
    # Whatever the outcome, the run goes on with a kept server, or none if it
    # had none.
    if ((own_server)); then
        "$wine_run" --stop-server "$build"
    elif [[ ! -f $prefix/.server-kept ]] || ! server_pid >/dev/null; then
        "$wine_run" --start-server "$build"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [[ ! -f $prefix/.server-kept ]] || ! server_pid >/dev/null; then
    own_server=1
    "$wine_run" --start-server "$build"
fi

# next_program <what happened>: the next program runs, its output closes
# within a minute, and the server is kept again.
next_program() {
    echo "--- the next program, after $1: ${program[*]}"
    rm -f "$work/output" "$work/closed"
    # Its output goes through a pipe, as CTest reads it; the pipe closes when
    # the program and everything that inherited it have ended.
    mkfifo "$work/output"
    local start=$SECONDS rc=0 runner
    "$wine_run" "${program[@]}" >"$work/output" 2>&1 </dev/null &
    runner=$!
    {
        cat <"$work/output" >"$work/log"
        touch "$work/closed"
    } &
    if ! wait_until 60 test -f "$work/closed"; then
        kill -KILL "$runner" 2>/dev/null || true
        "$wine_run" --stop-server "$build"
        die "after $1, the program's output was still open after 60 s: $(head -c 2000 "$work/log")"
    fi
    wait "$runner" || rc=$?
    cat "$work/log"
    ((rc == 0)) || die "after $1, the program ended with exit code $rc"
    echo "the program ran and its output closed within $((SECONDS - start)) s"
    server_pid >/dev/null || die "after $1, no wineserver is kept"
    [[ -f $prefix/.server-kept ]] || die "after $1, the server is no longer marked as kept"
}

program=("$@")
pid=$(server_pid) || die "no wineserver runs for $prefix"
echo "--- the kept wineserver ($pid) stops answering"
stopped=$pid
kill -STOP "$pid"
next_program "the server stopped answering"

pid=$(server_pid) || die "no wineserver runs for $prefix"
echo "--- the kept wineserver ($pid) is killed"
kill -KILL "$pid"
wait_until 10 bash -c "! kill -0 $pid 2>/dev/null" || die "the wineserver $pid did not end"
next_program "the server was killed"
echo "the server is kept again, both times"
