#!/usr/bin/env bash
# Cross-builds the Windows version (the windows preset: mingw-w64, statically
# linked, into build-windows/) and runs its tests under Wine, in a Wine prefix
# of the build's own with Wine's null display driver (the window tests drive
# the real controls without a display); the real program's test brings up its
# own virtual X display. One wineserver stays up for the whole run; at its
# end every Wine prefix of the build is ended with whatever runs in it (the
# kept server, Wine's services, the desktop), and the run fails when a Wine
# process of one is still there. Arguments go to ctest, e.g. -R Relay.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows display
cmake --preset windows
cmake --build --preset windows

end_wine() {
    local status=$?
    cmake/wine-run.sh --stop-all build-windows || status=1
    exit "$status"
}
trap end_wine EXIT
cmake/wine-run.sh --start-server build-windows
ctest --preset windows "$@"
