#!/usr/bin/env bash
# Makes the Windows release in dist/:
#   Kestrana-<version>-win64.zip    the portable program: Kestrana.exe and Kestrana.txt
#   Kestrana-<version>-setup.exe    the installer, for the current user, no administrator rights
# The windows-release preset cross-builds the program with mingw-w64,
# optimised and statically linked, into build-windows-release/; the release
# tests then check both files under Wine (the zip's content and the
# program's imports; a silent install, the installed program's window, a
# silent uninstall), and only files that passed reach dist/. At the end
# every Wine prefix of the build is ended with whatever runs in it, and the
# script fails when a Wine process of one is still there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows display

end_wine() {
    local status=$?
    if [[ -d build-windows-release ]]; then
        cmake/wine-run.sh --stop-all build-windows-release || status=1
    fi
    exit "$status"
}
trap end_wine EXIT

cmake --preset windows-release
cmake --build --preset windows-release --target kestrana_packages
ctest --preset windows-release -L release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build-windows-release/CMakeCache.txt)
mkdir -p dist
for file in "Kestrana-$version-win64.zip" "Kestrana-$version-setup.exe"; do
    cp "build-windows-release/package/$file" dist/
done
echo
ls -l "dist/Kestrana-$version-win64.zip" "dist/Kestrana-$version-setup.exe"
