#!/usr/bin/env bash
# Runs the scale tests (app_dpi_tests.exe) under Wine in a prefix of their
# own whose screen is at 144 dots per inch, with a wineserver of its own, so
# that the other window tests, which run at 96 in the build's prefix at the
# same time, see nothing of it.
#
#   WineHighDpiTest.sh <app_dpi_tests.exe> <build folder> [gtest arguments]
set -euo pipefail
program=$(realpath "${1:?usage: WineHighDpiTest.sh <app_dpi_tests.exe> <build folder>}")
build=$(realpath "${2:?usage: WineHighDpiTest.sh <app_dpi_tests.exe> <build folder>}")
shift 2
wine_run=$(dirname "$(realpath "$0")")/../../cmake/wine-run.sh

export WINE_RUN_DPI=144
"$wine_run" --start-server "$build"
trap '"$wine_run" --stop-server "$build"' EXIT
"$wine_run" "$program" "$@"
