#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test with a lock directory of its own: a private mount namespace with a fresh tmpfs
# over /run/lock (and /var/lock where that is a directory of its own), so that serial lock files
# never reach the machine's, and two runs at once can't meet. In the same namespace every
# serial device of the machine is /dev/null, so that no test, nor a program under test that
# has gone wrong, can open, set or toggle one. Needs root (CI is); without it the test runs as
# it is, on the machine's lock directory (and a user without root can't open those devices),
# and the tests that need one skip with the reason found here (KAMBULOT_PRIVATE_LOCKS_WHY).
why=
if [ "$(id -u)" -ne 0 ]; then
    why="not run as root"
# Containers and chroots may refuse a mount namespace, or a mount in it, even to root.
elif ! failed=$(unshare --mount --propagation private \
    mount -t tmpfs -o mode=1777 kambulot-locks /run/lock 2>&1); then
    why="no private mount namespace here (${failed:-unshare failed})"
fi
if [ -n "$why" ]; then
    export KAMBULOT_PRIVATE_LOCKS_WHY="$why"
    exec "$@"
fi
exec unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=1777 kambulot-locks /run/lock || exit 1
    if [ -d /var/lock ] && [ ! -L /var/lock ]; then
        mount -t tmpfs -o mode=1777 kambulot-locks /var/lock || exit 1
    fi
    for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -c "$device" ] || continue
        mount --bind /dev/null "$device" || exit 1
    done
    export KAMBULOT_PRIVATE_LOCKS=1
    exec "$@"' sh "$@"
