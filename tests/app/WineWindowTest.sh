#!/usr/bin/env bash
# The real Windows program as a user meets it: kestrana.exe under Wine, with
# Wine's X11 driver, on a virtual X display (Xvfb). Started from a copy beside
# its own mapping file, in a folder named with letters outside the code page
# of western Windows systems, it shows its main window with its caption, relays a
# connection through the running mapping to an echo target on loopback, and
# when the user closes the window with Alt+F4 it saves its list, whose bytes
# are checked. Needs Xvfb, xdotool, xwininfo and python3.
#
#   WineWindowTest.sh <kestrana.exe> <build folder>
set -euo pipefail
program=$(realpath "${1:?usage: WineWindowTest.sh <kestrana.exe> <build folder>}")
build=$(realpath "${2:?usage: WineWindowTest.sh <kestrana.exe> <build folder>}")
wine_run=$(dirname "$(realpath "$0")")/../../cmake/wine-run.sh

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
for tool in Xvfb xdotool xwininfo python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh windows display)"
done

work=$(mktemp -d)
xvfb="" kestrana="" echo_target=""
# (every step may fail without ending the others: the display must go too)
cleanup() {
    for process in "$kestrana" "$echo_target"; do
        [[ -n $process ]] && { kill "$process" 2>/dev/null || true; }
    done
    WINE_RUN_DISPLAY=x11 "$wine_run" --stop-server "$build" || true
    [[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; }
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# waits up to $1 seconds for the command after it to succeed
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The display: Xvfb picks a free number and writes it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# An echo target on loopback, on a port of the system's choosing, and a port
# where nothing listens for the mapping.
python3 -u - >"$work/target" 2>/dev/null <<'PY' &
import socket, threading
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print(server.getsockname()[1], flush=True)
def echo(peer):
    with peer:
        while data := peer.recv(65536):
            peer.sendall(data)
while True:
    threading.Thread(target=echo, args=(server.accept()[0],), daemon=True).start()
PY
echo_target=$!
wait_for 10 test -s "$work/target" || fail "the echo target did not start"
target_port=$(head -n 1 "$work/target")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The program's copy beside a mapping file in another spelling than the
# program writes, so that the saved file is the program's own; in a folder
# whose name holds letters outside the code page of western Windows systems,
# as a user's folder may.
folder="$work/Łukasz-Ωμέγα-日本"
mkdir "$folder"
cp "$program" "$folder/kestrana.exe"
printf '%s\r\n' "[Echo]" "itemname=Echo" "DEFAULTPORT=$port" "MappedHost=127.0.0.1" \
    "MappedPort=$target_port" "Enabled=1" >"$folder/kestrana.ini"

export WINE_RUN_DISPLAY=x11 WINE_RUN_BUILD=$build
"$wine_run" --start-server "$build"
"$wine_run" "$folder/kestrana.exe" >/dev/null 2>&1 &
kestrana=$!

window=""
find_window() { window=$(xdotool search --onlyvisible --name '^Kestrana v1\.1$' 2>/dev/null | sed -n 1p) && [[ -n $window ]]; }
wait_for 60 find_window || fail "no window with the caption \"Kestrana v1.1\" came up"
echo "the main window is up: $(xwininfo -id "$window" | grep -E 'Width|Height' | tr -s ' ' | tr '\n' ' ')"

relayed=$(python3 - "$port" <<'PY'
import socket, sys, time
deadline = time.time() + 10
while True:
    try:
        client = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.1)
message = b"through the real window"
client.sendall(message)
received = b""
while len(received) < len(message):
    data = client.recv(65536)
    if not data:
        break
    received += data
print(received.decode())
PY
) || fail "no connection through the mapping"
[[ $relayed == "through the real window" ]] || fail "the relay gave back \"$relayed\""
echo "a connection went through the mapping"

# The user's close: Alt+F4 on the focused window.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+F4
for _ in $(seq 200); do
    kill -0 "$kestrana" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$kestrana" 2>/dev/null && fail "the program did not end after Alt+F4"
status=0
wait "$kestrana" || status=$?
kestrana=""
[[ $status -eq 0 ]] || fail "the program ended with status $status"

expected=$(printf '%s\r\n' "[0]" "ItemName=Echo" "DefaultPort=$port" "MappedHost=127.0.0.1" \
    "MappedPort=$target_port" "Enabled=1" "" | od -c)
actual=$(od -c <"$folder/kestrana.ini")
[[ $actual == "$expected" ]] || fail "the saved file differs:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
echo "the window closed with Alt+F4 and the list was saved byte for byte"
