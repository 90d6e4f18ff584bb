#!/usr/bin/env bash
# Builds the program with the dev preset and starts build/kestrana, which
# reads and saves its mappings in build/kestrana.ini. On a machine without a
# display it runs on a virtual X display (Xvfb), where its mappings relay as
# usual; Ctrl-C or SIGTERM ends it the way its close button does.
set -euo pipefail
cd "$(dirname "$0")/.."

headless=0
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && headless=1

if ((headless)); then scripts/deps.sh build display; else scripts/deps.sh build; fi
cmake --preset dev >/dev/null
cmake --build --preset dev --target kestrana

if ((!headless)); then
    exec build/kestrana
fi

# Xvfb picks a free display number and writes it to the file on descriptor 3.
# It runs in a session of its own: a Ctrl-C meant for the program must not end
# the display under it before it has saved its list.
display_file=$(mktemp)
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
done
[[ -s $display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
echo "No display found: Kestrana runs on a virtual X display (Xvfb $DISPLAY); Ctrl-C ends it."
build/kestrana
