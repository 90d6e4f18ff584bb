#!/usr/bin/env bash
# Builds everything with the dev preset and runs every test (the windows'
# tests under Qt's offscreen platform, one under a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build display
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"
