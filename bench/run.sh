#!/usr/bin/env bash
# Runs Kestrana side by side with socat, redir, rinetd, haproxy and nginx on
# loopback, plus the direct connection, and writes a table and a chart into
# bench/out/.
#   bench/run.sh            the full run (several minutes)
#   bench/run.sh --quick    seconds: Kestrana and the direct connection only
#   --repeats N             rounds to take the median of (default 3, quick 1)
#   --publish               also copy the table and chart into docs/bench/
# Builds the release preset (or KESTRANA_BENCH_BUILD, a build directory of
# one's own) and installs whatever it needs with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
publish=0
pass=()
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1; pass+=("$arg") ;;
        --publish) publish=1 ;;
        *) pass+=("$arg") ;;
    esac
done

need=(python3)
if ((!quick)); then
    need+=(socat redir rinetd haproxy nginx libnginx-mod-stream gnuplot-nox)
fi
missing=()
for package in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_=""
    [[ $(id -u) -ne 0 ]] && sudo_="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_ apt-get update -qq
    $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scripts/deps.sh build

build="${KESTRANA_BENCH_BUILD:-build/release}"
cmake --preset release -B "$build" >/dev/null
targets=(kestrana kestrana_loadgen kestrana_target kestrana_engine_relay)
cmake --build "$build" -j2 --target "${targets[@]}"

python3 bench/compare.py --build "$build" --out bench/out "${pass[@]}"

if ((publish)); then
    mkdir -p docs/bench
    cp bench/out/table.md bench/out/chart.png docs/bench/
    echo "copied to docs/bench/"
fi
