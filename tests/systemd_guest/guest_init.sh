#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The guest's first process, from its initramfs: mounts the host's root read-only (9p) under a
# writable layer in memory, lays the test's files over it and hands over to systemd as PID 1.
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /lower /upper /newroot
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "guest init: $*" >/dev/console; }
depmod
for module in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe "$module" || say "modprobe $module failed"
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /lower ||
    say "the host's root could not be mounted"
mount -t tmpfs -o mode=755 upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /newroot ||
    say "the overlay could not be mounted"
# The kernel's command line names the directory (a host path) whose tree goes over the root.
for word in $(cat /proc/cmdline); do
    case "$word" in kambulot.skeleton=*) skeleton=${word#kambulot.skeleton=} ;; esac
done
cp -a "/newroot$skeleton/." /newroot/ || say "the test's files could not be laid over the root"
# The host may be a container: its marks would make systemd think the guest is one too, and
# ignore the kernel's command line.
rm -f /newroot/.dockerenv /newroot/run/.containerenv /newroot/run/systemd/container
# A /tmp of the guest's own: systemd-tmpfiles would otherwise empty the host's as the guest
# sees it, file by file over 9p (minutes; the host's own is read-only to the guest).
mount -t tmpfs -o mode=1777 tmp /newroot/tmp
mount -t tmpfs -o mode=1777 vartmp /newroot/var/tmp
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /lib/systemd/systemd
