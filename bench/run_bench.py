#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks of the panel against the toolkit's floor, printed as a table.

Run through `./dev bench` (which provides the X server, strace and a build):
    python3 bench/run_bench.py BUILD_DIR [--runs N] [--seconds S]
"""
import argparse
import os
import sys
import random
import shutil
import re
import signal
import statistics
import subprocess
import tempfile
import time

def launch(exe, env_extra, probe=True, stdout=subprocess.PIPE, prefix=(), args=()):
    env = dict(os.environ)
    env.update(env_extra)
    if probe:
        env["KAMBULOT_BENCH_T0_NS"] = str(time.monotonic_ns())
    return subprocess.Popen([*prefix, exe, *args], env=env, stdout=stdout,
                            stderr=subprocess.DEVNULL, text=True)


def private_broker(tmp):
    """A mosquitto broker of the bench's own on a free port of localhost; its port."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = os.path.join(tmp, "mosquitto.conf")
    with open(config, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                + ("user root\n" if os.geteuid() == 0 else ""))
    broker = subprocess.Popen(["mosquitto", "-c", config], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return broker, port


def wait_for(proc, word, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(word):
            return line.strip()
    raise RuntimeError(f"{word!r} never came")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def tasks(pid):
    return os.listdir(f"/proc/{pid}/task")


def cpu_ns(pid):
    # Time on a CPU in nanoseconds, every thread: far finer than the clock-tick counts of stat.
    return sum(int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
               for tid in tasks(pid))


def wakeups(pid):
    # Voluntary context switches of every thread: each is a sleep that ended in a wake-up.
    total = 0
    for tid in tasks(pid):
        for line in open(f"/proc/{pid}/task/{tid}/status"):
            if line.startswith("voluntary_ctxt_switches"):
                total += int(line.split()[1])
    return total


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
    return 0


def start_times(exe, runs, env):
    times = []
    for _ in range(runs):
        proc = launch(exe, {**env, "KAMBULOT_BENCH_EXIT": "1"})
        times.append(float(wait_for(proc, "first_frame_ms=").split("=")[1]))
        proc.wait(10)
    return times


def instructions(exe, env):
    """Instructions from launch to the first frame: repeatable where times are not."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        proc = launch(exe, {**env, "KAMBULOT_BENCH_EXIT": "1"},
                      prefix=("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"))
        wait_for(proc, "first_frame_ms=", timeout=120)
        proc.wait(60)
        for line in open(out):
            if line.startswith("totals:"):
                return int(line.split()[1])
    return float("nan")


def steady(panel, floor, seconds, env, open_port, args=()):
    """CPU share, wake-ups a second and memory of the panel and the floor, run side by side
    (so that whatever else the machine does hits both) and left alone for `seconds`."""
    extra = dict(env)
    if open_port:
        extra["KAMBULOT_BENCH_OPEN"] = "1"
    procs = {"panel": launch(panel, extra, args=args), "floor": launch(floor, env)}
    wait_for(procs["panel"], "opened" if open_port else "first_frame_ms=")
    wait_for(procs["floor"], "first_frame_ms=")
    time.sleep(5)  # let start-up settle
    before = {k: (cpu_ns(p.pid), wakeups(p.pid)) for k, p in procs.items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - t0
    result = {}
    for k, p in procs.items():
        c, w = cpu_ns(p.pid), wakeups(p.pid)
        result[k] = {
            "cpu_pct": 100.0 * (c - before[k][0]) / 1e9 / span,
            "wakeups_per_s": (w - before[k][1]) / span,
            "rss_kib": rss_kib(p.pid),
            "threads": len(tasks(p.pid)),
        }
        stop(p)
    return result["panel"], result["floor"]


class NotifySocket:
    """A systemd notification socket of the runner's own: when each message came."""

    def __init__(self, tmp):
        import socket
        self.path = os.path.join(tmp, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def wait_for(self, message, timeout=20):
        self.sock.settimeout(timeout)
        while True:
            data = self.sock.recv(4096).decode(errors="replace")
            if message in data.split("\n"):
                return time.monotonic_ns()

    def arrivals(self, message, seconds):
        """When each datagram holding this message reached the socket (the kernel's stamp, in
        ns on the wall clock: for periods, not for comparing with other clocks), over the next
        seconds."""
        import socket
        import struct
        timestamp_ns = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's number, where Python lacks it
        self.sock.setsockopt(socket.SOL_SOCKET, timestamp_ns, 1)
        # What waited in the queue, and what the service's sender still held back for want of
        # room there, is not of this period.
        self.sock.setblocking(False)
        try:
            while self.sock.recv(4096):
                pass
        except BlockingIOError:
            pass
        time.sleep(0.2)
        try:
            while self.sock.recv(4096):
                pass
        except BlockingIOError:
            pass
        times = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self.sock.settimeout(left)
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, 64)
            except OSError:
                break
            stamp = next((struct.unpack("qq", d[:16]) for level, kind, d in ancillary
                          if level == socket.SOL_SOCKET and kind == timestamp_ns), None)
            if stamp and message in data.decode(errors="replace").split("\n"):
                times.append(stamp[0] * 1_000_000_000 + stamp[1])
        return times

    def close(self):
        self.sock.close()


def service_start(exe, env, args):
    """The service launched under a notification socket: its process, the socket, and the
    milliseconds from the launch to READY=1."""
    tmp = tempfile.mkdtemp()
    notify = NotifySocket(tmp)
    t0 = time.monotonic_ns()
    proc = launch(exe, {**env, "NOTIFY_SOCKET": notify.path}, probe=False,
                  stdout=subprocess.DEVNULL, args=args)
    ready_ms = (notify.wait_for("READY=1") - t0) / 1e6
    return proc, notify, tmp, ready_ms


def service_runs(exe, env, broker_port, runs, seconds):
    """The service's start to READY=1 (median), and once settled its memory and wake-ups: with
    the port open and the broker connected, then with the adapter missing and the broker away."""
    mqtt = ("--mqtt", f"mqtt://127.0.0.1:{broker_port}", "--mqtt-id", "bench-service")
    times = []
    for _ in range(runs):
        proc, notify, tmp, ready_ms = service_start(exe, env, mqtt)
        times.append(ready_ms)
        stop(proc)
        notify.close()
        shutil.rmtree(tmp)
    result = {"ready_ms": statistics.median(times),
              "ready_samples": sorted(round(t, 2) for t in times)}
    import socket
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        away_port = closed.getsockname()[1]  # nobody listens once it is closed
    for name, extra, args in (
            ("connected", env, mqtt),
            ("away", {**env, "RS232_COM1": "/nonexistent/kambulot-bench-adapter"},
             ("--mqtt", f"mqtt://127.0.0.1:{away_port}", "--mqtt-id", "bench-service"))):
        proc, notify, tmp, _ = service_start(exe, extra, args)
        time.sleep(5)  # let start-up settle
        w0, t0 = wakeups(proc.pid), time.monotonic()
        time.sleep(seconds)
        span = time.monotonic() - t0
        result[name] = {"wakeups_per_s": (wakeups(proc.pid) - w0) / span,
                        "rss_kib": rss_kib(proc.pid), "threads": len(tasks(proc.pid))}
        stop(proc)
        notify.close()
        shutil.rmtree(tmp)
    return result


class Inputs:
    """The inputs the modem shim gives the pty, as a driver sees them: levels and counts of
    changes, one file replaced (renamed) per change, which wakes the shim's TIOCMIWAIT."""

    def __init__(self, path):
        self.path, self.levels, self.changes = path, [0, 0, 0, 0], [0, 0, 0, 0]
        self.write()

    def edge(self, line, level):
        if self.levels[line] != level:
            self.levels[line] = level
            self.changes[line] += 1
        self.write()

    def write(self):
        with open(self.path + ".new", "w") as f:
            f.write(" ".join(map(str, self.levels + self.changes)) + "\n")
        os.rename(self.path + ".new", self.path)


def input_edges(exe, shim, env, broker_port, samples, seconds):
    """The service on a pty that counts and wakes like a driver: from an edge on DCD to its
    MQTT state message at a subscriber (median and 99th percentile, ms), with the watcher and
    with the tick alone (a driver without change events); 200 pulses of 10 ms at 20 Hz and
    what the count rose by; the wake-ups a second with the watcher idle."""
    dcd = 2
    result = {}
    for name, extra in (("watched", {}), ("tick", {"KAMBULOT_MODEM_EVENTS": "refuse"})):
        with tempfile.TemporaryDirectory() as tmp:
            master, slave = os.openpty()
            pty_path = os.ttyname(slave)
            inputs = Inputs(os.path.join(tmp, "lines"))
            run_env = {**env, **extra, "RS232_COM1": pty_path, "LD_PRELOAD": shim,
                       "KAMBULOT_MODEM_PTYS": pty_path, "KAMBULOT_MODEM_INPUTS": inputs.path}
            base = "kambulot/bench-edge/input/dcd"
            # Line-buffered: each message leaves the subscriber as it comes.
            sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1",
                                    "-p", str(broker_port), "-v",
                                    "-t", base + "/state", "-t", base + "/count"],
                                   stdout=subprocess.PIPE)
            proc, notify, ntmp, _ = service_start(
                exe, run_env, ("--mqtt", f"mqtt://127.0.0.1:{broker_port}",
                               "--mqtt-id", "bench-edge"))
            last = {}
            pending = [b""]

            def until(topic, payload, timeout=10):
                """Reads messages one by one until the topic's last payload is this one; the
                moment it was read."""
                import select
                deadline = time.monotonic() + timeout
                while last.get(topic) != payload:
                    if b"\n" not in pending[0]:
                        left = deadline - time.monotonic()
                        if left <= 0:
                            return None
                        if select.select([sub.stdout], [], [], min(left, 0.05))[0]:
                            pending[0] += os.read(sub.stdout.fileno(), 65536)
                        continue
                    line, pending[0] = pending[0].split(b"\n", 1)
                    t, _, p = line.decode().partition(" ")
                    last[t] = p
                return time.monotonic_ns()

            until(base + "/state", "OFF", timeout=30)
            # Past the start: the id settled on the broker (its second connection) and the
            # first ticks; one edge each way, not counted.
            time.sleep(5)
            for level, payload in ((1, "ON"), (0, "OFF")):
                inputs.edge(dcd, level)
                until(base + "/state", payload)
            latencies = []
            for i in range(samples if name == "watched" else max(samples // 10, 10)):
                level = 1 if i % 2 == 0 else 0
                t0 = time.monotonic_ns()
                inputs.edge(dcd, level)
                t1 = until(base + "/state", "ON" if level else "OFF")
                if t1 is not None:
                    latencies.append((t1 - t0) / 1e6)
                # Not in step with the tick: the tick alone gives an edge at a random moment of
                # its second.
                time.sleep(0.02 + (i % 7) * 0.013 if name == "watched" else random.uniform(0, 1))
            if inputs.levels[dcd]:
                inputs.edge(dcd, 0)
                until(base + "/state", "OFF")
            latencies.sort()
            entry = {"median": statistics.median(latencies),
                     "p99": latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))],
                     "n": len(latencies)}
            if name == "watched":
                until(base + "/count", str(1 + samples // 2 + samples % 2))
                start = int(last.get(base + "/count", "0"))
                for _ in range(200):
                    inputs.edge(dcd, 1)
                    time.sleep(0.010)
                    inputs.edge(dcd, 0)
                    time.sleep(0.040)
                until(base + "/count", str(start + 200), timeout=10)
                time.sleep(2)  # anything beyond 200 shows too
                until(base + "/count", "never", timeout=0.5)
                entry["pulses_counted"] = int(last.get(base + "/count", "0")) - start
                w0, t0 = wakeups(proc.pid), time.monotonic()
                time.sleep(seconds)
                entry["idle_wakeups_per_s"] = (wakeups(proc.pid) - w0) / (time.monotonic() - t0)
            result[name] = entry
            stop(proc)
            sub.terminate()
            sub.wait(10)
            notify.close()
            shutil.rmtree(ntmp)
            os.close(master)
            os.close(slave)
    return result


class ShimLog:
    """The modem shim's log of output changes, read as it grows: (line, on, µs on
    CLOCK_MONOTONIC), the clock of time.monotonic_ns()."""

    def __init__(self, path):
        self.path, self.offset, self.pending = path, 0, b""

    def new_writes(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()  # a record still being written
        data = b"\n".join(lines)
        writes = []
        for record in data.decode().split("\n"):
            fields = record.split()
            if len(fields) >= 5:
                writes.append((fields[2], fields[3] == "on", int(fields[4])))
        return writes

    def until(self, line, on, timeout=10):
        """The time (ns) of the next change of this line to this level; None if none came."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name, level, us in self.new_writes():
                if name == line and level == on:
                    return us * 1000
            time.sleep(0.0005)
        return None


class RawPublisher:
    """The least an MQTT client can be: one TCP connection (no Nagle), MQTT 3.1.1, PUBLISH at
    most once, written straight to the socket, so that a command's time is the service's and
    the broker's, not a client library's loop."""

    def __init__(self, port, topic):
        import socket
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client_id = f"bench-raw-{os.getpid()}".encode()
        body = (b"\x00\x04MQTT\x04\x02\x00\x3c" + len(client_id).to_bytes(2, "big") + client_id)
        self.sock.sendall(b"\x10" + self._length(len(body)) + body)
        connack = self.sock.recv(4)
        if len(connack) != 4 or connack[0] != 0x20 or connack[3] != 0:
            raise RuntimeError(f"the broker refused the bench's client: {connack!r}")
        self.topic = topic.encode()

    @staticmethod
    def _length(n):
        out = bytearray()
        while True:
            byte, n = n % 128, n // 128
            out.append(byte | (0x80 if n else 0))
            if not n:
                return bytes(out)

    def send(self, payload):
        body = len(self.topic).to_bytes(2, "big") + self.topic + payload.encode()
        packet = b"\x30" + self._length(len(body)) + body
        t0 = time.monotonic_ns()
        self.sock.sendall(packet)
        return t0

    def close(self):
        self.sock.sendall(b"\xe0\x00")
        self.sock.close()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def relay_timing(exe, shim, env, broker_port, samples, seconds):
    """The service at the speed of the event, on a pty under the modem shim, timed to the
    device's writes: an MQTT command to its line; the widths of 300 ms pulses and of a 1 s
    longest on-time against what was asked; the tick's period while a flood of commands comes
    in; the wake-ups a second while a 7-day longest on-time is pending; an input's edge to the
    line a local rule switches."""
    result = {}
    flood_topic = ["kambulot/bench-flood/relay/b/set"]

    def run(name, args, measure, extra=None):
        with tempfile.TemporaryDirectory() as tmp:
            master, slave = os.openpty()
            pty_path = os.ttyname(slave)
            log = ShimLog(os.path.join(tmp, "modem.log"))
            run_env = {**env, "RS232_COM1": pty_path, "LD_PRELOAD": shim,
                       "KAMBULOT_MODEM_PTYS": pty_path, "KAMBULOT_MODEM_LOG": log.path,
                       "WATCHDOG_USEC": "60000000", **(extra or {})}
            mqtt_id = "bench-" + name
            proc, notify, ntmp, _ = service_start(
                exe, run_env, ("--mqtt", f"mqtt://127.0.0.1:{broker_port}", "--mqtt-id",
                               mqtt_id, *args))
            pub = RawPublisher(broker_port, f"kambulot/{mqtt_id}/relay/a/set")
            time.sleep(5)  # past the start: the id settled on the broker
            try:
                result[name] = measure(pub.send, log, proc, notify)
            finally:
                pub.close()
                stop(proc)
                notify.close()
                shutil.rmtree(ntmp)
                os.close(master)
                os.close(slave)

    def command_to_line(send, log, proc, notify):
        latencies = []
        for i in range(samples):
            t0 = send("ON")
            t1 = log.until("DTR", True)
            send("OFF")
            log.until("DTR", False)
            if t1 is not None:
                latencies.append((t1 - t0) / 1e6)
            time.sleep(random.uniform(0.02, 0.1))
        return {"median": statistics.median(latencies), "p99": percentile(latencies, 0.99)}

    def widths(asked_ms, count):
        def measure(send, log, proc, notify):
            errors = []
            for _ in range(count):
                send("ON")
                on = log.until("DTR", True)
                off = log.until("DTR", False, timeout=asked_ms / 1000 + 10)
                if on is not None and off is not None:
                    errors.append((off - on) / 1e6 - asked_ms)
                if asked_ms > 1000:
                    send("OFF")
                time.sleep(min(asked_ms, 1000) / 1000 + random.uniform(0.05, 0.2))
            return {"p99": percentile(errors, 0.99), "min": min(errors)}
        return measure

    def flood_measure(send, log, proc, notify):
        # 20,000 commands as fast as a client of its own sends them (a process apart, so
        # that sending never holds up the reading of the pings), the tick timed meanwhile.
        with tempfile.NamedTemporaryFile("w", suffix=".commands") as commands:
            commands.write("ON\nOFF\n" * 10000)
            commands.flush()
            flood = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      str(broker_port), "-q", "0", "-t", flood_topic[0], "-l"],
                                     stdin=open(commands.name))
            pings = notify.arrivals("WATCHDOG=1", min(seconds, 15))
            flood.wait(60)
        periods = [(b - a) / 1e6 for a, b in zip(pings, pings[1:])]
        return {"p99": percentile([abs(p - 1000) for p in periods], 0.99), "sent": 20000,
                "periods": [round(p, 1) for p in periods], "n": len(periods)}

    def idle_pending(send, log, proc, notify):
        send("ON")
        log.until("DTR", True)
        time.sleep(2)
        w0, t0 = wakeups(proc.pid), time.monotonic()
        time.sleep(seconds)
        return {"wakeups_per_s": (wakeups(proc.pid) - w0) / (time.monotonic() - t0)}

    run("command", (), command_to_line)
    run("pulse", ("--pulse", "a=300ms"), widths(300, max(samples // 4, 20)))
    run("maxon", ("--max-on", "a=1s"), widths(1000, max(samples // 4, 20)))
    run("flood", (), flood_measure)
    run("pending", ("--max-on", "a=7d"), idle_pending)

    inputs_dir = tempfile.mkdtemp()
    inputs = Inputs(os.path.join(inputs_dir, "lines"))

    def edge_to_line(send, log, proc, notify):
        dcd = 2
        latencies = []
        for i in range(samples):
            level = 1 if i % 2 == 0 else 0
            t0 = time.monotonic_ns()
            inputs.edge(dcd, level)
            t1 = log.until("DTR", bool(level))
            if t1 is not None:
                latencies.append((t1 - t0) / 1e6)
            time.sleep(0.02 + (i % 7) * 0.013)
        return {"median": statistics.median(latencies), "p99": percentile(latencies, 0.99)}

    run("rule", ("--rule", "dcd:on=a:on", "--rule", "dcd:off=a:off"), edge_to_line,
        {"KAMBULOT_MODEM_INPUTS": inputs.path})
    shutil.rmtree(inputs_dir)
    return result


def syscalls_per_tick(exe, env, pty_path, seconds):
    """System calls on the device per active tick, and all system calls a second."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = launch(exe, {**env, "KAMBULOT_BENCH_OPEN": "1"},
                      prefix=("strace", "-f", "-qq", "-o", trace))
        wait_for(proc, "opened", timeout=60)
        time.sleep(seconds)
        stop(proc)
        lines = open(trace).read().splitlines()
    fds = set()
    per_tick, current, breaks = [], 0, 0
    total_after_open = 0
    for line in lines:
        m = re.search(r'openat\(AT_FDCWD, "' + re.escape(pty_path) + r'".*= (\d+)$', line)
        if m:
            fds.add(m.group(1))
            continue
        if not fds:
            continue
        total_after_open += 1
        m = re.match(r"\d+\s+(\w+)\((\d+)", line)
        if not m or m.group(2) not in fds:
            continue
        current += 1
        if "TIOCSBRK" in line or "TIOCCBRK" in line:  # TXD: once a tick
            breaks += 1
            if breaks > 1:
                per_tick.append(current)
            current = 0
    ticks = max(len(per_tick), 1)
    return statistics.median(per_tick) if per_tick else float("nan"), total_after_open / seconds, ticks


def timing_rows(timing):
    """The relay timing's rows of the table."""
    rows = []
    c, r = timing["command"], timing["rule"]
    rows.append(("service: MQTT command to line, median of 200, ms", "", f"{c['median']:.2f}",
                 "", "<= 2"))
    rows.append(("service: MQTT command to line, 99th percentile, ms", "", f"{c['p99']:.2f}",
                 "", "<= 10"))
    rows.append(("service: 300 ms pulse, width error, 99th percentile, ms", "",
                 f"{timing['pulse']['p99']:.2f}", f"shortest {timing['pulse']['min']:+.2f}",
                 "<= 5"))
    rows.append(("service: --max-on 1 s, error, 99th percentile, ms", "",
                 f"{timing['maxon']['p99']:.2f}", f"shortest {timing['maxon']['min']:+.2f}",
                 "<= 5"))
    rows.append((f"service: tick period off 1 s, 99th percentile, during {timing['flood']['sent']} "
                 "commands, ms", "", f"{timing['flood']['p99']:.2f}", "", "<= 5"))
    rows.append(("service: wake-ups a second, a 7-day --max-on pending", "",
                 f"{timing['pending']['wakeups_per_s']:.2f}", "", "about 1 (the tick)"))
    rows.append(("service: DCD edge to relay line by a local rule, median of 200, ms", "",
                 f"{r['median']:.2f}", "", "<= 2"))
    rows.append(("service: DCD edge to relay line by a local rule, 99th percentile, ms", "",
                 f"{r['p99']:.2f}", "", "<= 10"))
    return rows


def print_table(rows):
    head = ("measure", "floor", "panel", "difference", "target")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(5)]
    fmt = " | ".join("{:<%d}" % w for w in widths)
    print(fmt.format(*head))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(fmt.format(*r))


def relays_only(args, service, loopback):
    """Only the relay timing: a few minutes instead of the whole bench."""
    shim = next((os.path.abspath(p) for p in (os.path.join(args.build, "bench", "libmodem_shim.so"),
                                              os.path.join(args.build, "tests", "libmodem_shim.so"))
                 if os.path.exists(p)), None)
    if not shim:
        sys.exit("relays: no modem shim in the build")
    with tempfile.TemporaryDirectory() as tmp:
        broker, port = private_broker(tmp)
        try:
            timing = relay_timing(service, shim, loopback, port, 200, args.seconds)
        finally:
            broker.terminate()
            broker.wait(10)
    print_table(timing_rows(timing))
    print(f"tick periods during the flood (ms): {sorted(timing['flood']['periods'])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--only", choices=("all", "relays"), default="all",
                        help="relays: only the service's relay timing")
    args = parser.parse_args()
    panel = os.path.join(args.build, "window", "kambulot_bench")
    floor = os.path.join(args.build, "bench", "floor_panel")
    form_only = os.path.join(args.build, "bench", "form_only")
    service = os.path.join(args.build, "window", "kambulotd")
    loopback = {f"RS232_COM{n}": "loopback" for n in range(1, 8)}
    if args.only == "relays":
        relays_only(args, service, loopback)
        return

    master, slave = os.openpty()
    pty_path = os.ttyname(slave)
    on_pty = {**loopback, "RS232_COM1": pty_path}

    rows = []
    # Start-up, alternating the two programs so that drift hits both alike.
    panel_times, floor_times, form_times = [], [], []
    for _ in range(args.runs):
        floor_times += start_times(floor, 1, loopback)
        form_times += start_times(form_only, 1, loopback)
        panel_times += start_times(panel, 1, loopback)
    fp, fo, pp = (statistics.median(t) for t in (floor_times, form_times, panel_times))
    rows.append((f"start to first frame, median of {args.runs}, ms", f"{fp:.1f}", f"{pp:.1f}",
                 f"x{pp / fp:.3f}", "<= x1.10"))
    rows.append(("  the same against the window alone (no logic)", f"{fo:.1f}", f"{pp:.1f}",
                 f"x{pp / fo:.3f}", ""))
    if shutil.which("valgrind"):
        fi, oi, pi = (instructions(exe, loopback) for exe in (floor, form_only, panel))
        rows.append(("instructions to first frame, millions", f"{fi / 1e6:.1f}",
                     f"{pi / 1e6:.1f}", f"x{pi / fi:.3f}", ""))
        rows.append(("  the same against the window alone (no logic)", f"{oi / 1e6:.1f}",
                     f"{pi / 1e6:.1f}", f"x{pi / oi:.3f}", ""))

    service_result = None
    edges = None
    timing = None
    runs = [("idle", *steady(panel, floor, args.seconds, loopback, open_port=False)),
            ("loopback open", *steady(panel, floor, args.seconds, loopback, open_port=True)),
            ("pty open", *steady(panel, floor, args.seconds, on_pty, open_port=True))]
    if shutil.which("mosquitto"):
        with tempfile.TemporaryDirectory() as tmp:
            broker, port = private_broker(tmp)
            try:
                runs.append(("loopback open, MQTT connected",
                             *steady(panel, floor, args.seconds, loopback, open_port=True,
                                     args=("--mqtt", f"mqtt://127.0.0.1:{port}",
                                           "--mqtt-id", "bench"))))
                service_result = service_runs(service, loopback, port, args.runs, args.seconds)
                shim = next((p for p in (os.path.join(args.build, "bench", "libmodem_shim.so"),
                                         os.path.join(args.build, "tests", "libmodem_shim.so"))
                             if os.path.exists(p)), None)
                if shim and shutil.which("mosquitto_sub"):
                    edges = input_edges(service, os.path.abspath(shim), loopback, port, 200,
                                        args.seconds)
                    timing = relay_timing(service, os.path.abspath(shim), loopback, port, 200,
                                          args.seconds)
                else:
                    print("inputs at the edge: not measured (needs the modem shim and "
                          "mosquitto_sub)")
            finally:
                broker.terminate()
                broker.wait(10)
    _, idle_panel, idle_floor = runs[0]
    rows.append(("resident memory after start, MiB", f"{idle_floor['rss_kib'] / 1024:.1f}",
                 f"{idle_panel['rss_kib'] / 1024:.1f}",
                 f"{(idle_panel['rss_kib'] - idle_floor['rss_kib']) / 1024:+.1f} MiB",
                 "<= +3 MiB"))
    for name, run, beside in runs:
        rows.append((f"CPU over {args.seconds:.0f} s, {name}, % of a core",
                     f"{beside['cpu_pct']:.3f}", f"{run['cpu_pct']:.3f}",
                     f"{run['cpu_pct'] - beside['cpu_pct']:+.3f}", "<= +0.05"))
    for name, run, beside in runs:
        rows.append((f"wake-ups a second, {name}", f"{beside['wakeups_per_s']:.2f}",
                     f"{run['wakeups_per_s']:.2f}",
                     f"{run['wakeups_per_s'] - beside['wakeups_per_s']:+.2f}",
                     "none beyond the tick"))
    rows.append(("threads", str(idle_floor["threads"]), str(idle_panel["threads"]), "", ""))
    if len(runs) > 3:
        loop_panel, mqtt_panel = runs[1][1], runs[3][1]
        rows.append(("resident memory, loopback open, MQTT connected, MiB",
                     f"{loop_panel['rss_kib'] / 1024:.1f} (no MQTT)",
                     f"{mqtt_panel['rss_kib'] / 1024:.1f}",
                     f"{(mqtt_panel['rss_kib'] - loop_panel['rss_kib']) / 1024:+.1f} MiB",
                     "<= +1 MiB"))

    if service_result:
        mqtt_panel = runs[3][1]
        sr = service_result
        rows.append((f"service: start to READY=1, median of {args.runs}, ms",
                     f"{pp:.1f} (panel's first frame)", f"{sr['ready_ms']:.1f}",
                     f"x{sr['ready_ms'] / pp:.3f}", "<= x0.50"))
        rows.append(("service: resident memory, loopback open, MQTT connected, MiB",
                     f"{mqtt_panel['rss_kib'] / 1024:.1f} (panel, the same)",
                     f"{sr['connected']['rss_kib'] / 1024:.1f}",
                     f"x{sr['connected']['rss_kib'] / mqtt_panel['rss_kib']:.3f}", "<= x0.33"))
        rows.append(("service: wake-ups a second, loopback open, MQTT connected",
                     f"{mqtt_panel['wakeups_per_s']:.2f} (panel, the same)",
                     f"{sr['connected']['wakeups_per_s']:.2f}", "", "about 1 (the tick)"))
        rows.append(("service: wake-ups a second, adapter missing, broker away", "",
                     f"{sr['away']['wakeups_per_s']:.2f}", "", "no busy loop"))
        rows.append(("service: threads, MQTT connected", "", str(sr["connected"]["threads"]),
                     "", ""))

    if edges:
        w, t = edges["watched"], edges["tick"]
        rows.append((f"service: DCD edge to MQTT state, median of {w['n']}, ms",
                     f"{t['median']:.1f} (tick only)", f"{w['median']:.2f}", "", "<= 20"))
        rows.append((f"service: DCD edge to MQTT state, 99th percentile, ms",
                     f"{t['p99']:.1f} (tick only)", f"{w['p99']:.2f}", "", "<= 50"))
        rows.append(("service: 200 pulses of 10 ms at 20 Hz on DCD, count rose by", "",
                     str(w["pulses_counted"]), "", "exactly 200"))
        rows.append(("service: wake-ups a second, inputs watched, idle", "",
                     f"{w['idle_wakeups_per_s']:.2f}", "", "about 1 (the tick)"))

    if timing:
        rows += timing_rows(timing)

    device_calls, all_calls, ticks = syscalls_per_tick(panel, on_pty, pty_path, 10)
    rows.append((f"device system calls per active tick (pty, {ticks} ticks)", "7 (one per routine)",
                 f"{device_calls:g}", f"{device_calls / 7:.2f} per routine call", "<= 2 per call"))
    rows.append(("all system calls a second, pty open (under strace)", "", f"{all_calls:.1f}", "", ""))
    os.close(master)
    os.close(slave)

    print_table(rows)
    print(f"\nstart-up samples (ms): floor  {sorted(floor_times)}\n"
          f"                       window {sorted(form_times)}\n"
          f"                       panel  {sorted(panel_times)}")
    if service_result:
        print(f"start to READY=1 (ms): service {service_result['ready_samples']}")


if __name__ == "__main__":
    main()
