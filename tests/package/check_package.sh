#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary root and checks what a desktop gets: the entry and the
# metainfo pass their validators, the icon and man page are there, and the .deb depends on the
# Qt 6 runtime and the font the window asks for.
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root/install" cmake --install "$build" --prefix /usr >/dev/null
share=$root/install/usr/share
[ -x "$root/install/usr/bin/kambulot" ] || fail "no executable installed"
desktop-file-validate "$share/applications/org.kambulot.Kambulot.desktop"
appstreamcli validate --no-net "$share/metainfo/org.kambulot.Kambulot.metainfo.xml"
[ -s "$share/icons/hicolor/scalable/apps/org.kambulot.Kambulot.svg" ] || fail "no SVG icon"
[ -s "$share/icons/hicolor/128x128/apps/org.kambulot.Kambulot.png" ] || fail "no PNG icon"
zgrep -q 'RS232_COM' "$share/man/man1/kambulot.1.gz" || fail "man page lacks the port mapping"
[ -x "$root/install/usr/libexec/kambulot/kambulot-guardian" ] || fail "no guardian installed"
grep -q '^License: MIT' "$share/doc/kambulot/copyright" || fail "no machine-readable copyright"

# The installed program finds its guardian, wherever the tree was installed (here under /usr,
# while the build was configured for /usr/local), and starts it.
(
    export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kambulot-no-bus
    for n in 1 2 3 4 5 6 7; do export "RS232_COM$n=loopback"; done
    exec "$root/install/usr/bin/kambulot"
) 2>/dev/null &
panel=$!
guardian=
for _ in $(seq 100); do
    guardian=$(pgrep -P "$panel" -x kambulot-guardi || true)
    [ -n "$guardian" ] && break
    sleep 0.1
done
kill -TERM "$panel"
wait "$panel" || fail "the installed program did not end with status 0 on SIGTERM"
[ -n "$guardian" ] || fail "the installed program runs without its guardian"

(cd "$root" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/deb" >/dev/null)
deb=$(ls "$root"/deb/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 fonts-liberation2 \
    libmosquitto1; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
contents=$(dpkg-deb -c "$deb")
case "$deb" in *_"$(dpkg --print-architecture)".deb) ;; *) fail "not named for its architecture: $deb" ;; esac
for file in usr/bin/kambulot usr/libexec/kambulot/kambulot-guardian \
    usr/share/applications/org.kambulot.Kambulot.desktop \
    usr/share/metainfo/org.kambulot.Kambulot.metainfo.xml usr/share/man/man1/kambulot.1.gz \
    usr/share/doc/kambulot/copyright usr/share/doc/kambulot/changelog.gz; do
    grep -q "\./$file\$" <<<"$contents" || fail "the package lacks $file"
done
# Debian's own checks, where lintian is installed: no errors.
if command -v lintian >/dev/null; then
    report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors: $report"
fi
echo "package checks passed"
