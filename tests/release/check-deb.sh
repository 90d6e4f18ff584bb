#!/usr/bin/env bash
# Checks the Debian package as apt would install it: exactly the files it
# should hold, owned by root with their modes; the desktop entry, the AppStream
# data and the manual page valid (the page lists every way a logged
# connection can end); icons of the sizes they claim, a scalable one and the
# large ones drawn from it; the user unit
# that runs the program without its window; a dependency for every library
# that the program links and for the fonts of its window, xdg-utils (whose
# xdg-open the window's link uses) recommended; and no error from
# lintian (its full output is printed).
# Usage: check-deb.sh <package.deb>
set -euo pipefail
# A command that ends the check says so: which line, which command, which
# status (set -e alone would end it without a word).
trap 'status=$?; echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with exit status $status" >&2' ERR
# (A pipe's reader never leaves before the end of its input: under pipefail
# the writer's SIGPIPE, status 141, would fail the pipe once the writer has
# more to say than a pipe holds.)
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# mode, owner and path of every file, as dpkg-deb lists them
expected="-rwxr-xr-x root/root ./usr/bin/kestrana
-rw-r--r-- root/root ./usr/lib/systemd/user/kestrana.service
-rw-r--r-- root/root ./usr/share/applications/kestrana.desktop
-rw-r--r-- root/root ./usr/share/doc/kestrana/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kestrana/copyright"
for size in 16 32 48 64 128 256; do
    expected+=$'\n'"-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/kestrana.png"
done
expected+=$'\n'"-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/kestrana.svg"
expected+="
-rw-r--r-- root/root ./usr/share/man/man1/kestrana.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.example.kestrana.metainfo.xml"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)
if [[ $actual != "$(sort <<<"$expected")" ]]; then
    fail "the package's files differ from the expected ones:"
    diff <(sort <<<"$expected") <(echo "$actual") || true
fi
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep .; then
    fail "folders that are not root's with mode 0755 (above)"
fi

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
root=$work/root

desktop-file-validate "$root/usr/share/applications/kestrana.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Network;' "$root/usr/share/applications/kestrana.desktop" || fail "the desktop entry is not in Network"
grep -qx 'Exec=kestrana' "$root/usr/share/applications/kestrana.desktop" || fail "the desktop entry does not start kestrana"
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/org.example.kestrana.metainfo.xml ||
    fail "appstreamcli validate"
grep -q '<caption>The main window with three mappings, two running and one stopped</caption>' \
    "$root"/usr/share/metainfo/org.example.kestrana.metainfo.xml || fail "the screenshot has no caption"

for size in 16 32 48 64 128 256; do
    grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" \
        <<<"$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/kestrana.png")" ||
        fail "the ${size}x${size} icon"
done
# The large icons are the scalable one drawn at their size, not the small
# drawing blown up.
svg=$root/usr/share/icons/hicolor/scalable/apps/kestrana.svg
grep -q '^SVG Scalable Vector Graphics image' <<<"$(file -b "$svg")" || fail "the scalable icon is not an SVG file"
for size in 128 256; do
    if ! rsvg-convert -w "$size" -h "$size" -f png -o "$work/$size.png" "$svg"; then
        fail "the scalable icon cannot be drawn at $size pixels"
    elif ! cmp -s "$work/$size.png" "$root/usr/share/icons/hicolor/${size}x${size}/apps/kestrana.png"; then
        fail "the ${size}x${size} icon is not the scalable icon drawn at that size"
    fi
done

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/kestrana.1.gz" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "the manual page: $warnings"
page=$(zcat "$root/usr/share/man/man1/kestrana.1.gz" | sed 's/\\-/-/g')
for word in --no-window --log --help --version ItemName DefaultPort MappedHost MappedPort Enabled \
    ListenAddress AllowFrom EXAMPLES .config/kestrana/kestrana.ini; do
    grep -qF -- "$word" <<<"$page" || fail "the manual page does not mention $word"
done
# every end of a connection that the log can say, as the program words it
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
reasons=$(sed -n '/^const char\* ConnectionEndText/,/^}/s/^ *return "\(.*\)";$/\1/p' \
    "$source_tree/src/engine/ConnectionLog.cpp")
[[ -n $reasons ]] || fail "no ends of a connection found in src/engine/ConnectionLog.cpp"
flat_page=$(tr '\n' ' ' <<<"$page")
while IFS= read -r reason; do
    [[ -z $reason ]] || grep -qF -- "$reason" <<<"$flat_page" ||
        fail "the manual page's list of ends lacks '$reason'"
done <<<"$reasons"

unit=$root/usr/lib/systemd/user/kestrana.service
grep -qx 'ExecStart=/usr/bin/kestrana --no-window' "$unit" || fail "the unit's ExecStart"
grep -qx 'Restart=on-failure' "$unit" || fail "the unit's Restart"
if command -v systemd-analyze >/dev/null; then
    # (verify looks the program up on this machine: point it at the extracted one)
    sed "s|/usr/bin/kestrana|$root/usr/bin/kestrana|" "$unit" >"$work/kestrana.service"
    systemd-analyze verify --man=no "$work/kestrana.service" || fail "systemd-analyze verify"
fi

# Every library the program links comes from a package in Depends.
depends=$(sed -n 's/^Depends: //p' "$work/control/control")
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
# (the cache is read whole first: with a second architecture's libraries it
# is larger than a pipe holds)
cache=$(ldconfig -p)
for library in $(objdump -p "$root/usr/bin/kestrana" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v l="$library" '$1 == l && /x86-64/ && path == "" {path = $NF} END {print path}' <<<"$cache")
    # (dpkg knows a library under the path its package gave it, with or
    # without the merged /usr)
    owner=""
    for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
        owner=$(dpkg -S "$candidate" 2>/dev/null | awk -F: 'NR == 1 {print $1}') && [[ -n $owner ]] && break
    done
    [[ -n $owner ]] || { fail "no package holds $library ($path)"; continue; }
    grep -qx "$owner" <<<"$names" || fail "$library ($owner) is not in Depends"
done
for package in fonts-dejavu-core fonts-liberation; do
    grep -qx "$package" <<<"$names" || fail "the font package $package is not in Depends"
done
grep -qx 'Recommends: xdg-utils' "$work/control/control" ||
    fail "xdg-utils, whose xdg-open opens the window's link, is not recommended"
grep -q '^Installed-Size: [1-9]' "$work/control/control" || fail "no Installed-Size"
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") || fail "md5sums"

echo "--- lintian"
# With --fail-on error lintian exits 0 when it found no error and 2 when it
# found one; 1 is its own failure, and 2 without an error tag is a package
# that it could not read: a check that did not run must not pass as clean.
if ! lintian_version=$(lintian --version 2>&1); then
    fail "lintian does not run: $lintian_version"
else
    echo "$lintian_version"
    lintian_status=0
    lintian_output=$(lintian --fail-on error --info --display-info --pedantic "$deb" 2>&1) ||
        lintian_status=$?
    echo "${lintian_output:-(no output)}"
    if grep -q '^E: ' <<<"$lintian_output"; then
        fail "lintian reports errors"
    elif ((lintian_status != 0)); then
        fail "lintian could not check the package (exit status $lintian_status)"
    fi
fi

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "the package passed every check"
