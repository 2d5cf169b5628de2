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
[ -x "$root/install/usr/sbin/kambulotd" ] || fail "no service installed"
for package in kambulot kambulotd; do
    grep -q '^License: MIT' "$share/doc/$package/copyright" || fail "no copyright for $package"
done
# Both pages render on a plain ASCII terminal too, without a warning.
for page in "$share/man/man1/kambulot.1.gz" "$share/man/man8/kambulotd.8.gz"; do
    warnings=$(LANG=C LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page under LANG=C: $warnings"
done
# The unit as systemd reads it, pointed at this installation: under /usr in the system's unit
# directory, under any other prefix in that prefix's own, naming the program where it is.
verify_unit() { # <unit> <the program it must name> <where that program is here>
    grep -q "^ExecStart=$2 " "$1" || fail "$1 doesn't start $2"
    grep -q "^ExecStopPost=$2 --release-lines " "$1" || fail "$1 doesn't release with $2"
    command -v systemd-analyze >/dev/null || return 0
    rm -rf "$root/units" && mkdir -p "$root/units"
    sed "s#$2#$3#" "$1" >"$root/units/kambulotd@.service"
    report=$(systemd-analyze verify --man=no "$root/units/kambulotd@check.service" 2>&1) ||
        fail "systemd-analyze verify: $report"
    [ -z "$report" ] || fail "systemd-analyze verify: $report"
}
unit=$root/install/lib/systemd/system/kambulotd@.service
[ -f "$unit" ] || fail "no systemd unit installed"
verify_unit "$unit" /usr/sbin/kambulotd "$root/install/usr/sbin/kambulotd"
DESTDIR="$root/local" cmake --install "$build" --prefix /usr/local --component service >/dev/null
[ -f "$root/local/usr/local/lib/systemd/system/kambulotd@.service" ] ||
    fail "no unit under /usr/local/lib/systemd/system"
verify_unit "$root/local/usr/local/lib/systemd/system/kambulotd@.service" \
    /usr/local/sbin/kambulotd "$root/local/usr/local/sbin/kambulotd"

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
arch=$(dpkg --print-architecture)
panel_deb=$(ls "$root"/deb/kambulot_*_"$arch".deb) || fail "no panel package named for $arch"
service_deb=$(ls "$root"/deb/kambulotd_*_"$arch".deb) || fail "no service package named for $arch"
depends=$(dpkg-deb -f "$panel_deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 fonts-liberation2 \
    libmosquitto1 kambulotd; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the panel's Depends lacks $package: $depends"
done
# A server installs the service without the X or Wayland stack.
depends=$(dpkg-deb -f "$service_deb" Depends)
for package in libqt6core6 libqt6serialport6 libqt6dbus6 libsystemd0 libmosquitto1; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the service's Depends lacks $package: $depends"
done
if grep -qE "libqt6gui|libqt6widgets|libx11|libxcb|libwayland|fonts-" <<<"$depends"; then
    fail "the service's package pulls in the GUI: $depends"
fi
contents=$(dpkg-deb -c "$panel_deb")
for file in usr/bin/kambulot usr/share/applications/org.kambulot.Kambulot.desktop \
    usr/share/metainfo/org.kambulot.Kambulot.metainfo.xml usr/share/man/man1/kambulot.1.gz \
    usr/share/doc/kambulot/copyright usr/share/doc/kambulot/changelog.gz; do
    grep -q "\./$file\$" <<<"$contents" || fail "the panel's package lacks $file"
done
contents=$(dpkg-deb -c "$service_deb")
for file in usr/sbin/kambulotd usr/libexec/kambulot/kambulot-guardian \
    lib/systemd/system/kambulotd@.service usr/share/man/man8/kambulotd.8.gz \
    usr/share/doc/kambulotd/copyright usr/share/doc/kambulotd/changelog.gz \
    usr/share/doc/kambulotd/examples/cupboard.conf; do
    grep -q "\./$file\$" <<<"$contents" || fail "the service's package lacks $file"
done
# Each package says what it is in its own synopsis.
panel_synopsis=$(dpkg-deb -f "$panel_deb" Description | head -n 1)
service_synopsis=$(dpkg-deb -f "$service_deb" Description | head -n 1)
[ "$panel_synopsis" != "$service_synopsis" ] || fail "both packages' synopsis is $panel_synopsis"
grep -qi service <<<"$service_synopsis" || fail "the service's synopsis: $service_synopsis"
# The unit as shipped lets the service reach the serial ports of a PC, of USB adapters and of
# the boards people run it on, and no other device.
dpkg-deb --fsys-tarfile "$service_deb" |
    tar -xO ./lib/systemd/system/kambulotd@.service >"$root/shipped.service"
grep -qx "DevicePolicy=closed" "$root/shipped.service" || fail "the unit's devices aren't closed"
allowed=$(sed -n 's/^DeviceAllow=//p' "$root/shipped.service" | LC_ALL=C sort | tr '\n' ' ')
expected="char-ttyACM rw char-ttyAMA rw char-ttyS rw char-ttyUSB rw char-ttymxc rw "
[ "$allowed" = "$expected" ] || fail "the unit allows \"$allowed\", not \"$expected\""
for deb in "$panel_deb" "$service_deb"; do
    grep -q ca-certificates <<<"$(dpkg-deb -f "$deb" Recommends)" ||
        fail "$deb doesn't recommend ca-certificates (mqtts:// needs it)"
done

# The service's maintainer scripts, run as dpkg runs them, against a systemctl that only says
# what it was asked, in a mount namespace of their own where systemd runs and /etc/systemd
# holds an administrator's enable links.
dpkg-deb -e "$service_deb" "$root/control"
for script in postinst prerm postrm; do
    [ -x "$root/control/$script" ] || fail "the service's package has no $script"
done
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    mkdir -p "$root/bin"
    printf '#!/bin/sh\necho "$*" >>"%s"\n' "$root/systemctl.log" >"$root/bin/systemctl"
    chmod 755 "$root/bin/systemctl"
    # DPKG_ROOT keeps this machine's policy-rc.d (a container's forbids everything) out of it,
    # and holds what instances kept, as DynamicUser= lays it out, for the purge to remove.
    mkdir -p "$root/dpkg-root/var/lib/private/kambulotd/cupboard"
    echo kept >"$root/dpkg-root/var/lib/private/kambulotd/cupboard/relays.state"
    ln -s private/kambulotd "$root/dpkg-root/var/lib/kambulotd"
    unshare --mount --propagation private env PATH="$root/bin:$PATH" DPKG_ROOT="$root/dpkg-root" \
        sh -ec '
        mount -t tmpfs none /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs none /run/systemd; }
        mkdir -p /run/systemd/system
        mount -t tmpfs none /etc/systemd/system
        mkdir -p /etc/systemd/system/multi-user.target.wants
        ln -s /lib/systemd/system/kambulotd@.service \
            /etc/systemd/system/multi-user.target.wants/kambulotd@cupboard.service
        ln -s /lib/systemd/system/other.service /etc/systemd/system/multi-user.target.wants/other.service
        c=$1
        echo "== install" >>"$2"; "$c/postinst" configure
        echo "== upgrade" >>"$2"; "$c/prerm" upgrade 1.0.0; "$c/postinst" configure 1.0.0
        echo "== remove" >>"$2"; "$c/prerm" remove; "$c/postrm" remove
        echo "== purge" >>"$2"; "$c/postrm" purge
        ls /etc/systemd/system/multi-user.target.wants >>"$2"' sh "$root/control" "$root/systemctl.log"
    expected="== install
--system daemon-reload
== upgrade
--system daemon-reload
try-restart kambulotd@*.service
== remove
stop kambulotd@*.service
--system daemon-reload
== purge
--system daemon-reload
other.service"
    [ "$(cat "$root/systemctl.log")" = "$expected" ] ||
        fail "the maintainer scripts did: $(cat "$root/systemctl.log")"
    for kept in var/lib/private/kambulotd var/lib/kambulotd; do
        if [ -e "$root/dpkg-root/$kept" ] || [ -L "$root/dpkg-root/$kept" ]; then
            fail "the purge left $kept behind"
        fi
    done
else
    echo "the maintainer scripts' runs skipped: that needs root and a mount namespace"
fi

# Debian's own checks, where lintian is installed: no errors.
if command -v lintian >/dev/null; then
    for deb in "$panel_deb" "$service_deb"; do
        report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors: $report"
    done
fi
echo "package checks passed"
