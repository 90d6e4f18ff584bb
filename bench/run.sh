#!/usr/bin/env bash
# Runs Kestrana side by side with socat, redir, rinetd, haproxy, nginx and
# the project's minimal thread-per-connection relay on loopback, plus the
# direct connection, and writes a table and a chart into bench/out/.
#   bench/run.sh            the full run (about 20 minutes)
#   bench/run.sh --quick    seconds: Kestrana, the minimal relay and direct only
#   --repeats N             rounds to take the median of (default 3, quick 1)
#   --only W1,W2            only these workloads: bulk,iperf,latency,rate,requests,hold,stop,close
#   --contestants N1,N2     only these contestants (by their names in the table;
#                           Kestrana+log, Kestrana with its connection log, only so)
#   --udp                   the UDP benchmark instead (bench/udp.py): Kestrana's UDP
#                           mapping, socat, nginx and direct; --quick and --repeats apply
#   --ipv6                  the target, the relays and the load on ::1 (the peers
#                           that take IPv6: socat, haproxy, nginx)
#   --publish               also copy the table and chart into docs/bench/
# Builds the release preset (or KESTRANA_BENCH_BUILD, a build directory of
# one's own) and installs whatever it needs with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
publish=0
udp=0
pass=()
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1; pass+=("$arg") ;;
        --publish) publish=1 ;;
        --udp) udp=1 ;;
        *) pass+=("$arg") ;;
    esac
done

groups=(build bench)
((quick && !udp)) || groups+=(peers)
scripts/deps.sh "${groups[@]}"

build="${KESTRANA_BENCH_BUILD:-build/release}"
cmake --preset release -B "$build" >/dev/null
targets=(kestrana kestrana_loadgen kestrana_target kestrana_engine_relay kestrana_min_relay)
((udp)) && targets=(kestrana kestrana_udp_load)
cmake --build "$build" -j2 --target "${targets[@]}"

if ((udp)); then
    python3 bench/udp.py --build "$build" --out bench/out "${pass[@]}"
    if ((publish)); then
        mkdir -p docs/bench
        cp bench/out/udp-table.md docs/bench/
        echo "copied to docs/bench/"
    fi
    exit 0
fi

python3 bench/compare.py --build "$build" --out bench/out "${pass[@]}"

if ((publish)); then
    mkdir -p docs/bench
    cp bench/out/table.md bench/out/chart.png docs/bench/
    echo "copied to docs/bench/"
fi
