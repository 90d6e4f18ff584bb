#!/usr/bin/env bash
# Installs, with apt-get, whatever of the given package groups this machine
# lacks. Groups: build (compiler, CMake, Ninja, GoogleTest, Qt 6 Widgets, the
# fonts of the windows, one of them made to Arial's metrics),
# display (a virtual X display and its tools), fuzz (clang and libFuzzer),
# bench (the benchmark's driver and iperf3), peers (the relays it compares with, gnuplot),
# windows (the mingw-w64 cross compiler with the posix thread model,
# GoogleTest's sources, Wine with its own fonts to run the tests, python3
# for the peers of the real program's test, NSIS and zip for the release),
# package (the Debian package's tools and the checks of its files; rsvg-convert
# of librsvg2-bin draws the package's large icons from the scalable one).
set -euo pipefail

declare -A GROUPS_=(
    [build]="g++ cmake ninja-build pkg-config libgtest-dev qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation"
    [display]="xvfb xauth x11-utils xdotool imagemagick"
    [fuzz]="clang libclang-rt-14-dev"
    [bench]="python3 iperf3"
    [peers]="socat redir rinetd haproxy nginx libnginx-mod-stream gnuplot-nox"
    [windows]="cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 fonts-wine
               python3 nsis zip unzip"
    [package]="dpkg-dev binutils file lintian man-db desktop-file-utils appstream systemd python3
               librsvg2-bin"
)

missing=()
for group in "$@"; do
    for package in ${GROUPS_[$group]:?"unknown package group: $group"}; do
        if ! grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)"; then
            missing+=("$package")
        fi
    done
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_=""
    [[ $(id -u) -ne 0 ]] && sudo_="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_ apt-get update -qq
    $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
