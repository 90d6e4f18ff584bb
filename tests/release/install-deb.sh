#!/usr/bin/env bash
# Installs the Debian package on this machine with apt-get and uses it as a
# desktop user would, as the unprivileged user kestrana-check (made with a
# home of its own when missing), on a virtual X display of that user's own:
# - the first start, with no configuration folder yet: the window comes up,
#   and its close (SIGTERM, which closes the window the normal way) makes
#   ~/.config/kestrana/kestrana.ini;
# - a mapping written into that file relays a connection to a local echo
#   target, and the close writes the file again, in the program's own form;
# - the systemd user unit's command line, without the window, relays from
#   the same file and leaves it as it was (under systemd --user where a user
#   manager answers for the user, else, with the reason printed, the same
#   command line run directly);
# - apt-get remove takes the program away and leaves the user's file.
# The package is removed at the end, whatever happened. Needs root.
# Usage: install-deb.sh <package.deb>
set -euo pipefail
# A command that ends the check says so: which line, which command, which
# status (set -e alone would end it without a word).
trap 'status=$?; echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with exit status $status" >&2' ERR
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
[[ $(id -u) -eq 0 ]] || { echo "install-deb.sh installs a package: run it as root"; exit 1; }

user="kestrana-check"
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
uid=$(id -u "$user") gid=$(id -g "$user")
home=$(getent passwd "$user" | cut -d: -f6)
config=$home/.config/kestrana
file=$config/kestrana.ini
# every run starts as a user who has never run the program
rm -rf "$home/.config"

work=$(mktemp -d)
chmod 0755 "$work"
xvfb="" echo_target="" kestrana=""
stop() { # <pid>: ends a process of this check and waits for it
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$kestrana"
    stop "$echo_target"
    stop "$xvfb"
    rm -rf "$work"
    if grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}' kestrana 2>/dev/null)"; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kestrana >/dev/null
    fi
}
trap cleanup EXIT

# a command as the user, in the environment of a fresh login; a simple
# command, so that a process started in the background is the program itself
# (its $! the program's own id, which a signal then reaches)
as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8)
as_user() { "${as_user[@]}" "$@"; }
wait_for() { # <what> <command...>: polls the command for up to 30 s
    local what=$1
    shift
    for _ in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    echo "FAIL: $what"
    return 1
}

echo "--- apt-get install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
[[ $(command -v kestrana) == /usr/bin/kestrana ]]

# the echo target, on a port that the system picks (the user runs the
# client from a folder it may read)
cp "$here/echo-target.py" "$work/"
python3 "$work/echo-target.py" >"$work/echo-port" &
echo_target=$!
wait_for "the echo target is listening" test -s "$work/echo-port"
target_port=$(cat "$work/echo-port")
listen_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# the user's own virtual X display
"${as_user[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
wait_for "Xvfb is running" test -s "$work/display"
display=":$(head -n 1 "$work/display")"

window_shown() { as_user env DISPLAY="$display" xdotool search --onlyvisible --name '^Kestrana v' >/dev/null 2>&1; }
start_window() {
    "${as_user[@]}" DISPLAY="$display" /usr/bin/kestrana >"$work/kestrana.log" 2>&1 &
    kestrana=$!
    wait_for "the window comes up" window_shown || { cat "$work/kestrana.log"; exit 1; }
}
ended() { # gone (the shell has collected it) or a zombie
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
    [[ $state == Z ]]
}
close_window() { # SIGTERM closes the window as its close button does
    kill -TERM "$kestrana"
    # (a failed save would show its error and wait for a click)
    wait_for "the program ends after SIGTERM" ended "$kestrana" || { cat "$work/kestrana.log"; exit 1; }
    local status=0
    wait "$kestrana" || status=$?
    kestrana=""
    [[ $status -eq 0 ]] || { echo "FAIL: the program ended with $status"; cat "$work/kestrana.log"; exit 1; }
}
relays() { as_user python3 "$work/echo-target.py" --client "$listen_port"; }

echo "--- the first start makes the configuration folder at its close"
start_window
[[ ! -e $config ]] || { echo "FAIL: the start made $config"; exit 1; }
close_window
[[ -f $file && ! -s $file ]] || { echo "FAIL: the close did not write an empty $file"; exit 1; }
[[ $(stat -c '%U %a' "$config") == "$user 700" ]] || { echo "FAIL: $config is $(stat -c '%U %a' "$config")"; exit 1; }
[[ $(stat -c '%U' "$file") == "$user" ]] || { echo "FAIL: $file is not the user's"; exit 1; }

echo "--- a mapping in the file relays, and the close writes the file"
as_user sh -c "printf '%s\n' '[0]' 'ItemName = echo' 'MappedHost = 127.0.0.1' 'MappedPort = $target_port' \
    'DefaultPort = $listen_port' 'Enabled = 1' >'$file'"
start_window
wait_for "the mapping relays to the echo target" relays
close_window
expected=$(printf '%s\r\n' '[0]' 'ItemName=echo' "DefaultPort=$listen_port" 'MappedHost=127.0.0.1' \
    "MappedPort=$target_port" 'Enabled=1' '' | od -c)
[[ $(od -c <"$file") == "$expected" ]] || { echo "FAIL: the close wrote:"; cat -A "$file"; exit 1; }
cp "$file" "$work/saved.ini"

echo "--- the user unit's command line"
command_line=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/kestrana.service)
runtime=/run/user/$uid
if as_user env XDG_RUNTIME_DIR="$runtime" systemctl --user show-environment >/dev/null 2>&1; then
    echo "under systemd --user: systemctl --user start kestrana.service"
    as_user env XDG_RUNTIME_DIR="$runtime" systemctl --user start kestrana.service
    wait_for "the unit relays" relays
    as_user env XDG_RUNTIME_DIR="$runtime" systemctl --user stop kestrana.service
else
    # (the test that sd_booted() makes: systemd as PID 1 makes this folder)
    if [[ -d /run/systemd/system ]]; then
        echo "SKIPPED systemd --user: no user manager answers for $user at $runtime"
    else
        echo "SKIPPED systemd --user: this machine's PID 1 is $(cat /proc/1/comm), not systemd"
    fi
    echo "the unit's command line, run directly: $command_line"
    # no display at all: a service has none
    # shellcheck disable=SC2086 # the unit's line, split as systemd splits it
    "${as_user[@]}" $command_line >"$work/no-window.log" 2>&1 &
    kestrana=$!
    wait_for "the command line relays" relays || { cat "$work/no-window.log"; exit 1; }
    close_window
fi
cmp -s "$file" "$work/saved.ini" || { echo "FAIL: the mode without the window changed the file"; exit 1; }

echo "--- apt-get remove kestrana"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kestrana >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
[[ ! -e /usr/bin/kestrana ]] || { echo "FAIL: /usr/bin/kestrana is still there"; exit 1; }
cmp -s "$file" "$work/saved.ini" || { echo "FAIL: the removal changed or removed the user's file"; exit 1; }
echo "the installed package passed every check"
