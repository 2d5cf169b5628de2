#!/bin/bash
# SPDX-License-Identifier: MIT
# Inside the guest, under systemd as PID 1: the service's unit as installed, on a pty that the
# modem shim gives modem lines. Each road switches the three relays on over MQTT, takes the
# service down that road and checks from the shim's log that every output ended off. A close
# changes nothing in the shim (as with ftdi_sio, which keeps a break through a close), so only
# what the service, its guardian or its unit's release step did counts.
# Writes its story to the results share; the host reads "PASS"/"FAIL" lines from it.
set -u
results=/run/roads-results
mkdir -p "$results"
mount -t 9p -o trans=virtio,version=9p2000.L results "$results" || exit 1
exec >>"$results/roads.log" 2>&1

rig=/usr/local/lib/kambulot-roads
state=/var/lib/kambulot-roads
modem_log=$state/modem.log
hang=$state/hang
unit=kambulotd@roads.service
port=18830
failures=0
service_pid=
guardian_pid=

say() { echo "$(date +%T.%N | cut -c1-12) $*"; }
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
    systemctl status --no-pager "$unit" | head -n 20
    journalctl --no-pager -n 30 -u "$unit"
}
# Polls for a condition, at most 90 s; says what it waited for when it gives up.
wait_for() {
    local what=$1 i
    shift
    for ((i = 0; i < 450; i++)); do
        "$@" && return 0
        sleep 0.2
    done
    fail "gave up waiting for $what"
    return 1
}
main_pid() { systemctl show -P MainPID "$unit"; }
restarts() { systemctl show -P NRestarts "$unit"; }
# Each output's last level in the shim's log, before the first change that process $1 made.
levels() {
    awk -v stop="${1:-}" 'BEGIN { level["DTR"] = level["RTS"] = level["TXD"] = "off" }
        $1 == stop { exit }
        { level[$3] = $4 }
        END { printf "DTR %s RTS %s TXD %s", level["DTR"], level["RTS"], level["TXD"] }' "$modem_log"
}
all_on() { [ "$(levels)" = "DTR on RTS on TXD on" ]; }
# Who switched what off, for the story: the service, its guardian or the unit's release step.
who_cleared() {
    awk -v stop="${1:-}" -v main="$service_pid" -v guardian="$guardian_pid" '$1 == stop { exit }
        $4 == "off" { who[$1] = who[$1] " " $3; if (!($1 in seen)) { seen[$1]; order[++n] = $1 } }
        END { for (i = 1; i <= n; i++) {
                  pid = order[i]
                  name = pid == main ? "the service" : pid == guardian ? "its guardian" : "the release step"
                  printf "    off by %s (%s):%s\n", name, pid, who[pid] } }' "$modem_log"
}
relays_on() {
    : >"$modem_log"
    local i j relay
    for ((i = 0; i < 45; i++)); do
        # Not retained: the service ignores retained commands. Repeated until they arrive, since
        # the service subscribes only once it has made sure no other holds its id.
        for relay in a b c; do
            mosquitto_pub -h 127.0.0.1 -p "$port" -t "kambulot/roads/relay/$relay/set" -m ON
        done
        for ((j = 0; j < 10; j++)); do
            all_on && return 0
            sleep 0.2
        done
    done
    fail "the relays did not come on: $(levels)"
    return 1
}
# The process's own writes: "off" ones, and whether any was "on".
offs_by() { awk -v p="$1" '$1 == p && $4 == "off"' "$modem_log" | wc -l; }
ons_by() { awk -v p="$1" '$1 == p && $4 == "on"' "$modem_log" | wc -l; }
dtr_on_by() { awk -v p="$1" '$1 == p && $3 == "DTR" && $4 == "on"' "$modem_log" | grep -q .; }
check_off() {
    local road=$1 before=${2:-}
    local got
    got=$(levels "$before")
    if [ "$got" = "DTR off RTS off TXD off" ]; then
        say "PASS: $road: every output off"
    else
        fail "$road: left $got"
    fi
    who_cleared "$before"
}
start_unit() {
    # Each road starts afresh: the unit's start limit counts the roads' starts otherwise.
    systemctl reset-failed "$unit" 2>/dev/null
    systemctl start "$unit" || { fail "systemctl start: the unit did not report ready"; return 1; }
    service_pid=$(main_pid)
    guardian_pid=$(grep -vx "$service_pid" \
        "/sys/fs/cgroup$(systemctl show -P ControlGroup "$unit")/cgroup.procs" | head -n 1)
    relays_on
}
# After a road that ends in a restart by systemd: the new instance running, another process.
restarted_after() {
    local old=$1 count=$2
    wait_for "a restart" sh -c "[ \"\$(systemctl show -P NRestarts $unit)\" -gt $count ] &&
        [ \"\$(systemctl show -P ActiveState $unit)\" = active ] &&
        [ \"\$(systemctl show -P MainPID $unit)\" != $old ]"
}

# The rig: a broker on the guest's loopback, the pty, the instance's configuration.
mkdir -p "$state"
chmod 755 "$state"
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$state/mosquitto.conf"
mosquitto -c "$state/mosquitto.conf" >"$state/mosquitto.out" 2>&1 &
"$rig/hold_pty" >"$state/pty" &
wait_for "the pty" test -s "$state/pty"
pty=$(cat "$state/pty")
# Made before the service runs, writable by its dynamic user, whichever number it gets.
install -m 666 /dev/null "$modem_log"
install -m 644 /dev/null "$hang"
mkdir -p /etc/kambulot "/etc/systemd/system/$unit.d"
cat >/etc/kambulot/roads.conf <<EOF
RS232_COM1=$pty
KAMBULOTD_OPTIONS=--port=1 --mqtt mqtt://127.0.0.1:$port --mqtt-id roads
EOF
install -m 600 /dev/null /etc/kambulot/roads.password
cat >"/etc/systemd/system/$unit.d/modem-shim.conf" <<EOF
[Service]
Environment=LD_PRELOAD=$rig/modem_shim.so KAMBULOT_MODEM_PTYS=$pty
Environment=KAMBULOT_MODEM_LOG=$modem_log KAMBULOT_MODEM_HANG=$hang
DeviceAllow=$pty rw
ReadWritePaths=$state
EOF
systemctl daemon-reload
wait_for "the broker" sh -c "mosquitto_pub -h 127.0.0.1 -p $port -t roads/hello -m x 2>/dev/null"
say "rig: pty $pty, broker on $port, $(systemd-analyze security --no-pager "$unit" | tail -n 1)"

say "road: systemctl stop"
if start_unit; then
    systemctl stop "$unit"
    check_off "systemctl stop"
fi

say "road: systemctl restart"
if start_unit; then
    old=$(main_pid)
    systemctl restart "$unit" || fail "systemctl restart: the unit did not report ready"
    new=$(main_pid)
    [ "$new" != "$old" ] || fail "restart: the same main process $old"
    check_off "systemctl restart" "$new"
    systemctl stop "$unit"
fi

say "road: systemctl kill -s TERM (every process of the unit)"
if start_unit; then
    systemctl kill -s TERM "$unit"
    wait_for "the unit to end" sh -c "! systemctl -q is-active $unit"
    check_off "systemctl kill -s TERM"
fi

for whom in main all; do
    say "road: systemctl kill -s KILL --kill-whom=$whom"
    if start_unit; then
        old=$(main_pid)
        count=$(restarts)
        systemctl kill -s KILL --kill-whom="$whom" "$unit"
        restarted_after "$old" "$count" && check_off "systemctl kill -s KILL --kill-whom=$whom" "$(main_pid)"
        systemctl stop "$unit"
    fi
done

say "road: the watchdog, on a tick hung in the driver"
if start_unit; then
    old=$(main_pid)
    count=$(restarts)
    echo "$old" >"$hang"
    restarted_after "$old" "$count" && check_off "the watchdog" "$(main_pid)"
    : >"$hang"
    journalctl --no-pager -u "$unit" | grep -q "Watchdog timeout" || fail "no watchdog timeout in the journal"
    systemctl stop "$unit"
fi

say "road: the OOM killer"
if start_unit; then
    old=$(main_pid)
    count=$(restarts)
    echo 1000 >"/proc/$old/oom_score_adj"
    echo f >/proc/sysrq-trigger
    restarted_after "$old" "$count" && check_off "the OOM killer" "$(main_pid)"
    dmesg | grep -q "Killed process $old " || fail "the OOM killer took another process"
    systemctl stop "$unit"
fi

# Relays brought back after a kill, only as asked: the unit's runtime directory, the boot id
# and the clock's status, as the sandbox lets the service reach them.
say "road: --restore a, the service killed and restarted by systemd"
sed -i 's/--mqtt-id roads$/--mqtt-id roads --restore a/' /etc/kambulot/roads.conf
kept=/run/kambulotd/roads/relays.state
if start_unit; then
    old=$(main_pid)
    count=$(restarts)
    wait_for "the relays' state kept" grep -q "relays a=1 b=- c=-" "$kept"
    systemctl kill -s KILL --kill-whom=main "$unit"
    if restarted_after "$old" "$count"; then
        new=$(main_pid)
        wait_for "relay A back on" dtr_on_by "$new"
        sleep 2 # a few ticks more: nothing else comes on
        # Every tick writes every line: A's "on" repeats, B's and C's never come.
        [ "$(awk -v p="$new" '$1 == p && $3 != "DTR" && $4 == "on"' "$modem_log" | wc -l)" -eq 0 ] ||
            fail "restore: the new instance switched more than relay A on"
        [ "$(offs_by "$new")" -ge 3 ] || fail "restore: the new instance didn't open with its outputs off"
        journalctl --no-pager -u "$unit" | grep -q "restored relay A on (the kept state" ||
            fail "restore: the journal doesn't say what came back"
        if journalctl --no-pager -u "$unit" | grep -q "can't keep the relays' state"; then
            fail "restore: the state could not be written"
        fi
        say "PASS: --restore a: off at the open, relay A back on at once, B and C off"
    fi
    systemctl stop "$unit"
    [ ! -e "$kept" ] || fail "restore: a stop left the runtime directory's state behind"
fi

# A crash loop: every instance killed as soon as it runs. The relay comes back once at most,
# and systemd's start limit ends the loop within a minute.
say "road: a crash loop, with --restore a"
since=$(date '+%Y-%m-%d %H:%M:%S')
if start_unit; then
    first=$(main_pid)
    # systemd keeps the first failure's result ("signal") when its start limit refuses a restart,
    # so the loop's end shows as a unit that is failed, not restarting, and the journal says why.
    ended() { [ "$(systemctl show -P ActiveState "$unit")" = failed ]; }
    for ((round = 0; round < 12; round++)); do
        ended && break
        old=$(main_pid)
        [ -n "$old" ] && [ "$old" != 0 ] && systemctl kill -s KILL --kill-whom=main "$unit"
        wait_for "the next start, or the start limit" sh -c "
            [ \"\$(systemctl show -P ActiveState $unit)\" = failed ] ||
            { [ \"\$(systemctl show -P ActiveState $unit)\" = active ] &&
              [ \"\$(systemctl show -P MainPID $unit)\" != $old ]; }" || break
    done
    limited=no
    ended && journalctl --no-pager -u "$unit" --since "$since" |
        grep -q "Start request repeated too quickly" && limited=yes
    [ "$limited" = yes ] ||
        fail "crash loop: systemd went on restarting ($(systemctl show -P ActiveState "$unit"))"
    # Who switched relay A on after the first instance: one restore at most.
    restorers=$(awk -v first="$first" '$1 != first && $3 == "DTR" && $4 == "on" { print $1 }' \
        "$modem_log" | sort -u | wc -l)
    [ "$restorers" -le 1 ] || fail "crash loop: relay A was switched on by $restorers instances"
    journalctl --no-pager -u "$unit" --since "$since" | grep -q "ended without its close sequence" ||
        fail "crash loop: the journal doesn't say why nothing came back"
    [ "$limited" = yes ] && [ "$restorers" -le 1 ] &&
        say "PASS: crash loop: relay A restored $restorers time(s), ended by systemd's start limit"
    systemctl reset-failed "$unit"
    systemctl stop "$unit" 2>/dev/null
fi
sed -i 's/ --restore a$//' /etc/kambulot/roads.conf

# The package as a user installs it (dpkg -i, over what the rig installed), then removed and
# upgraded while an instance runs: its maintainer scripts must stop the instance through its
# close sequence before the program goes, and restart it on the new program after.
deb=$(ls "$rig"/kambulotd_*.deb 2>/dev/null | head -n 1)
# This guest is a machine of its own: the container's policy-rc.d it inherited from the host's
# root (which forbids every start) doesn't belong to it.
rm -f /usr/sbin/policy-rc.d
if [ -z "$deb" ]; then
    say "SKIP: no package for the package's roads"
elif ! dpkg -i "$deb" >"$state/dpkg.out" 2>&1; then
    fail "dpkg -i: $(tail -n 5 "$state/dpkg.out")"
else
    say "road: the package removed while an instance runs"
    if start_unit; then
        old=$(main_pid)
        dpkg -r kambulotd >"$state/dpkg.out" 2>&1 || fail "dpkg -r: $(tail -n 5 "$state/dpkg.out")"
        if systemctl -q is-active "$unit"; then fail "the instance still runs after the removal"; fi
        check_off "dpkg -r"
        [ "$(offs_by "$old")" -ge 3 ] || fail "dpkg -r: the service's close sequence didn't run"
    fi
    say "road: the package upgraded while an instance runs"
    if ! dpkg -i "$deb" >"$state/dpkg.out" 2>&1; then
        fail "dpkg -i again: $(tail -n 5 "$state/dpkg.out")"
    elif start_unit; then
        old=$(main_pid)
        # A second build of the package (the same one again makes dpkg go the upgrade's way).
        dpkg -i "$deb" >"$state/dpkg.out" 2>&1 || fail "dpkg -i (upgrade): $(tail -n 5 "$state/dpkg.out")"
        new=$(main_pid)
        if [ -z "$new" ] || [ "$new" = 0 ] || [ "$new" = "$old" ]; then
            fail "the upgrade did not restart the instance (main process $old, now $new)"
        else
            case "$(readlink "/proc/$new/exe")" in
            *deleted*) fail "the restarted instance runs the old program" ;;
            esac
            check_off "dpkg -i (upgrade): the old instance" "$new"
            [ "$(offs_by "$old")" -ge 3 ] || fail "upgrade: the old instance's close sequence didn't run"
            [ "$(ons_by "$new")" -eq 0 ] || fail "upgrade: the new instance switched an output on by itself"
            [ "$(offs_by "$new")" -ge 3 ] || fail "upgrade: the new instance didn't open with its outputs off"
            say "PASS: dpkg -i (upgrade): restarted on the new program, its outputs off at the open"
        fi
        systemctl stop "$unit"
    fi
fi

journalctl --no-pager -o short-monotonic -u "$unit" >"$results/journal.txt"
if [ "$failures" -eq 0 ]; then say "ROADS PASSED"; else say "ROADS FAILED: $failures"; fi
