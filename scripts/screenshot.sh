#!/usr/bin/env bash
# Makes a picture of the real program's main window with a mapping file of
# three mappings, two running and one stopped, shown on a virtual X display
# (Xvfb) and taken with ImageMagick's import:
#
#   bash scripts/screenshot.sh            docs/screenshot.png: the Linux program
#                                          (build/kestrana, Qt)
#   bash scripts/screenshot.sh --windows  docs/screenshot-windows.png: the Windows
#                                          program (build-windows/kestrana.exe)
#                                          under Wine, with Wine's X11 driver
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
[[ ${1:-} == --windows ]] && windows=1

if ((windows)); then
    scripts/deps.sh windows display
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target kestrana wine_desktop
    program=build-windows/kestrana.exe
    picture=docs/screenshot-windows.png
else
    scripts/deps.sh build display
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target kestrana
    program=build/kestrana
    picture=docs/screenshot.png
fi

work=$(mktemp -d)
display_file="$work/display"
xvfb="" kestrana=""
# (every step may fail without ending the others: the display must go too)
cleanup() {
    if [[ -n $kestrana ]]; then
        kill "$kestrana" 2>/dev/null || true
        wait "$kestrana" 2>/dev/null || true
    fi
    if ((windows)); then
        WINE_RUN_DISPLAY=x11 cmake/wine-run.sh --stop-server build-windows || true
    fi
    if [[ -n $xvfb ]]; then
        kill "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A local port where nothing listens now, so that a running mapping can take it.
free_port() {
    local port
    for port in $(seq "$1" $(($1 + 100))); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    echo "no free port near $1" >&2
    return 1
}
web=$(free_port 18080)
db=$(free_port 15432)

cp "$program" "$work/"
printf '%s\r\n' \
    "[0]" "ItemName=Web server" "DefaultPort=$web" "MappedHost=127.0.0.1" "MappedPort=8080" "Enabled=1" "" \
    "[1]" "ItemName=Mail relay" "DefaultPort=10025" "MappedHost=localhost" "MappedPort=25" "Enabled=0" "" \
    "[2]" "ItemName=Database" "DefaultPort=$db" "MappedHost=127.0.0.1" "MappedPort=5432" "Enabled=1" "" \
    >"$work/kestrana.ini"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$display_file")"

copy="$work/$(basename "$program")"
if ((windows)); then
    export WINE_RUN_DISPLAY=x11 WINE_RUN_BUILD=build-windows
    cmake/wine-run.sh --start-server build-windows
    cmake/wine-run.sh "$copy" >/dev/null 2>&1 &
else
    "$copy" >/dev/null 2>&1 &
fi
kestrana=$!
window=""
for _ in $(seq 600); do
    info=$(xwininfo -name "Kestrana v1.1" 2>/dev/null || true)
    if grep -q IsViewable <<<"$info"; then
        window=$(awk '/Window id:/ {print $4}' <<<"$info")
        break
    fi
    sleep 0.1
done
[[ -n $window ]] || { echo "the window did not come up" >&2; exit 1; }
sleep 1 # let the first paint finish
mkdir -p docs
import -window "$window" "$picture"
echo "Wrote $picture"
