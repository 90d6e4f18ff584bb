#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: a copy of build/kestrana
# with a mapping file of three mappings, two running and one stopped, shown on
# a virtual X display (Xvfb) and taken with ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build display
cmake --preset dev >/dev/null
cmake --build --preset dev --target kestrana

work=$(mktemp -d)
display_file="$work/display"
xvfb="" kestrana=""
cleanup() {
    [[ -n $kestrana ]] && kill "$kestrana" 2>/dev/null && wait "$kestrana" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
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

cp build/kestrana "$work/kestrana"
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

"$work/kestrana" >/dev/null 2>&1 &
kestrana=$!
window=""
for _ in $(seq 100); do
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
import -window "$window" docs/screenshot.png
echo "Wrote docs/screenshot.png"
