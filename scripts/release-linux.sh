#!/usr/bin/env bash
# Makes the Linux release in dist/:
#   kestrana_<version>_<architecture>.deb   the Debian package (Debian 12 and
#                                           current Ubuntu with Qt 6)
# The linux-package preset builds the program optimised, with Debian's
# hardening flags and the mapping file in the user's configuration folder,
# into build-package/, and makes the package; the release test checks its
# files, metadata, dependencies and lintian; then the package is installed on
# this machine, used by an unprivileged user on a virtual X display, and
# removed again (tests/release/install-deb.sh, as root). Only a package that
# passed reaches dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build display package

cmake --preset linux-package
cmake --build --preset linux-package --target kestrana_packages
ctest --preset linux-package # the release checks alone

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build-package/CMakeCache.txt)
package="kestrana_${version}_$(dpkg --print-architecture).deb"
sudo_=""
[[ $(id -u) -ne 0 ]] && sudo_="sudo"
$sudo_ bash tests/release/install-deb.sh "build-package/package/$package"

mkdir -p dist
cp "build-package/package/$package" dist/
echo
ls -l "dist/$package"
