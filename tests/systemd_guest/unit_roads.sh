#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service's unit under a real systemd as PID 1. Boots a QEMU guest from this machine's own
# root, read-only over 9p with a layer in memory above it, installs the service into that layer
# as the package does, and runs roads.sh there; the guest sees no device of this machine.
# Skips (77) where QEMU, a static busybox, systemd or the guest kernel (./dev test fetches Debian's) is
# missing. Software emulation by default: KAMBULOT_GUEST_ACCEL=kvm where /dev/kvm boots guests.
# Usage: unit_roads.sh <build dir> <guest kernel dir> <modem shim> <hold_pty>
set -euo pipefail
build=$1 kernel_dir=$2 shim=$3 hold_pty=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "SKIP: $*"
    exit 77
}
command -v qemu-system-x86_64 >/dev/null ||
    skip "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)"
for tool in mosquitto mosquitto_pub; do
    command -v "$tool" >/dev/null || skip "$tool is not installed, the guest's broker and its client"
done
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
    skip "no static busybox for the guest's first process (Debian: busybox-static)"
# Looked for only where it can be: under pipefail a find in a missing folder would end the
# script before it could say why it skips.
vmlinuz=
[ -d "$kernel_dir/root/boot" ] &&
    vmlinuz=$(find "$kernel_dir/root/boot" -name 'vmlinuz-*' | head -n 1)
[ -n "$vmlinuz" ] || skip "no guest kernel in $kernel_dir (./dev test fetches Debian's)"
modules=
[ -d "$kernel_dir/root/lib/modules" ] &&
    modules=$(find "$kernel_dir/root/lib/modules" -mindepth 1 -maxdepth 1 | head -n 1)
[ -n "$modules" ] || skip "no kernel modules for the guest in $kernel_dir (./dev test fetches them)"
# The guest boots this machine's root, so systemd must be installed here, even where it isn't
# this machine's first process (a container, a minimal system).
[ -x /lib/systemd/systemd ] ||
    skip "systemd is not installed here, the guest's first process (Debian: systemd)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/results" "$work/initrd/bin"

# The initramfs: busybox, the modules kept for 9p and the overlay, and the first process.
cp "$busybox" "$work/initrd/bin/busybox"
cp "$here/guest_init.sh" "$work/initrd/init"
mkdir -p "$work/initrd/lib/modules"
cp -r "$modules" "$work/initrd/lib/modules/"
(cd "$work/initrd" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# What goes over the guest's root: the service as installed, the test's rig and its unit.
skeleton=$work/skeleton
DESTDIR=$skeleton cmake --install "$build" --prefix /usr --component service >/dev/null
# Where /lib is a link into /usr (merged /usr), the unit goes where the link leads.
if [ -L /lib ] && [ -d "$skeleton/lib" ]; then
    mkdir -p "$skeleton/usr/lib"
    cp -a "$skeleton/lib/." "$skeleton/usr/lib/"
    rm -r "$skeleton/lib"
fi
rig=$skeleton/usr/local/lib/kambulot-roads
mkdir -p "$rig" "$skeleton/etc/systemd/system"
cp "$shim" "$rig/modem_shim.so"
cp "$hold_pty" "$here/roads.sh" "$rig/"
cp "$here/kambulot-roads.target" "$here/kambulot-roads.service" "$skeleton/etc/systemd/system/"
# The service's package, for the roads a package takes (installed, removed, upgraded).
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null &&
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >/dev/null); then
    cp "$work"/debs/kambulotd_*.deb "$rig/"
else
    echo "The service's package can't be built here: the guest skips the package's roads"
fi

console=$work/console.log
echo "Booting the guest ($(basename "$vmlinuz"), ${KAMBULOT_GUEST_ACCEL:-tcg})"
status=0
timeout 1500 qemu-system-x86_64 -accel "${KAMBULOT_GUEST_ACCEL:-tcg}" -m 1024 -smp 2 \
    -nodefaults -no-user-config -display none -no-reboot -serial "file:$console" \
    -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 systemd.unit=kambulot-roads.target kambulot.skeleton=$skeleton" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$work/results,mount_tag=results,security_model=none" ||
    status=$?

story=$work/results/roads.log
[ -f "$story" ] && cat "$story"
if [ "$status" -eq 0 ] && grep -q '^[0-9:.]* ROADS PASSED$' "$story" 2>/dev/null; then
    exit 0
fi
if [ "$status" -eq 124 ]; then
    echo "FAIL: the guest was still running after 25 min"
elif [ "$status" -ne 0 ]; then
    echo "FAIL: QEMU ended with status $status"
elif [ ! -f "$story" ]; then
    echo "FAIL: the roads never started in the guest"
fi
echo "--- the guest's console, last lines:"
tail -n 60 "$console" | sed 's/\x1b\[[0-9;]*[a-zA-Z]//g'
if [ -f "$work/results/journal.txt" ]; then
    echo "--- the unit's journal:"
    cat "$work/results/journal.txt"
fi
exit 1
