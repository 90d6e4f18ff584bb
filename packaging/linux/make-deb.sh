#!/usr/bin/env bash
# Makes the Debian package from the built program, the way a Debian build
# would: the files staged under a root of their own with their modes, the
# dependencies from the libraries that the program really links
# (dpkg-shlibdeps), the control file and its Installed-Size from dpkg-gencontrol.
# The icons: the pixel-drawn PNGs of the small sizes, the scalable SVG, and
# the large PNGs (128, 256) drawn from that SVG by rsvg-convert.
# Usage: make-deb.sh <strip> <rsvg-convert> <program> <configured files> <work folder> <package>
set -euo pipefail
strip=$1 rsvg_convert=$2 program=$3 configured=$4 work=$5 package=$6
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
root=$work/debian/kestrana
mkdir -p "$work/debian" "$root/DEBIAN"
cp "$here/control" "$work/debian/control"
cp "$configured/changelog" "$work/debian/changelog"

umask 022
install -d "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/metainfo" \
    "$root/usr/share/man/man1" "$root/usr/lib/systemd/user" "$root/usr/share/doc/kestrana"
"$strip" --strip-all --remove-section=.comment --remove-section=.note -o "$root/usr/bin/kestrana" "$program"
chmod 0755 "$root/usr/bin/kestrana"
install -m 0644 "$here/kestrana.desktop" "$root/usr/share/applications/kestrana.desktop"
install -m 0644 "$configured/kestrana.metainfo.xml" "$root/usr/share/metainfo/org.example.kestrana.metainfo.xml"
install -m 0644 "$here/kestrana.service" "$root/usr/lib/systemd/user/kestrana.service"
install -m 0644 "$here/copyright" "$root/usr/share/doc/kestrana/copyright"
# gzip -n: no name and no time stamp, so the same files give the same package
gzip -9n -c "$configured/kestrana.1" >"$root/usr/share/man/man1/kestrana.1.gz"
# a package without a Debian revision is Debian's own: its changelog is changelog.gz
gzip -9n -c "$configured/changelog" >"$root/usr/share/doc/kestrana/changelog.gz"
chmod 0644 "$root/usr/share/man/man1/kestrana.1.gz" "$root/usr/share/doc/kestrana/changelog.gz"
icons=$root/usr/share/icons/hicolor
for icon in "$here"/icons/hicolor/*/apps/kestrana.png; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    install -D -m 0644 "$icon" "$icons/$size/apps/kestrana.png"
done
svg=$here/icons/hicolor/scalable/apps/kestrana.svg
install -D -m 0644 "$svg" "$icons/scalable/apps/kestrana.svg"
for size in 128 256; do
    install -d "$icons/${size}x$size/apps"
    "$rsvg_convert" -w "$size" -h "$size" -f png -o "$icons/${size}x$size/apps/kestrana.png" "$svg"
    chmod 0644 "$icons/${size}x$size/apps/kestrana.png"
done

cd "$work"
dpkg-shlibdeps -Tdebian/kestrana.substvars "debian/kestrana/usr/bin/kestrana"
dpkg-gencontrol -pkestrana -Pdebian/kestrana -Tdebian/kestrana.substvars
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
