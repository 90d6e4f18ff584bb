#!/usr/bin/env python3
"""Runs Kestrana and the relays people use side by side on loopback.

Every contestant forwards a local port to the same target; the load
generator runs each workload against each of them in turn, the whole round
repeats, and the medians go into a table (text and markdown) and a chart.
Beside the speed of each workload it takes its cost: the relay's CPU time
(user and system, all its processes and threads, from /proc) per relayed
connection, per GB and per request. One contestant is the project's own
minimal thread-per-connection relay, the floor of Kestrana's model.
Called by bench/run.sh, which builds the programs and installs the peers.
"""

import argparse
import datetime
import json
import os
import platform
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HIGH, LOW = "high", "low"

MINIMAL = "minimal"  # the project's own minimal thread-per-connection relay
LOGGED = "Kestrana+log"  # Kestrana with its connection log: only when named
NOT_PEERS = ("Kestrana", LOGGED, MINIMAL, "direct")

# key, label, unit, which way is better, Kestrana's target: a ratio to the
# best peer ("best") or to the minimal relay ("minimal"), or a bound on its
# own value ("value"); None for none.
METRICS = [
    ("bulk_up", "bulk, 1 stream, up", "MB/s", HIGH, ("best", 1.2)),
    ("bulk_down", "bulk, 1 stream, down", "MB/s", HIGH, ("best", 1.2)),
    ("bulk_cpu", "CPU per GB, bulk, 1 stream", "ms", LOW, None),
    ("par_up", "parallel bulk, 16 streams, up", "MB/s", HIGH, ("best", 1.0)),
    ("par_down", "parallel bulk, 16 streams, down", "MB/s", HIGH, ("best", 1.0)),
    ("par_cpu", "CPU per GB, bulk, 16 streams", "ms", LOW, None),
    ("lat_p50", "latency 1 byte, p50", "us", LOW, ("best", 1.0)),
    ("lat_p99", "latency 1 byte, p99", "us", LOW, ("best", 1.0)),
    ("rate", "connection rate, 8 workers, 64 B", "conn/s", HIGH, ("minimal", 1.0)),
    ("rate_cpu", "CPU per relayed connection", "us", LOW, ("minimal", 1.0)),
    ("req_rate", "requests, 64 connections, 100 B", "req/s", HIGH, ("minimal", 1.0)),
    ("req_p99", "request latency, p99", "us", LOW, None),
    ("req_cpu", "CPU per request", "us", LOW, ("minimal", 1.0)),
    ("scale_failed", "held connections failed", "count", LOW, ("value", 0)),
    ("scale_kib", "relay memory per held connection", "KiB", LOW, ("value", 32)),
    ("stop_ms", "stop with open relays", "ms", LOW, ("value", 1500)),
    ("close_ms", "close with 20 running mappings, no connection", "ms", LOW, ("value", 500)),
]

# The groups of workloads, in the order of a round (--only picks some).
WORKLOADS = ("bulk", "latency", "rate", "requests", "hold", "stop", "close")

CHART_LABELS = {
    "bulk_up": "bulk\\n1 stream up", "bulk_down": "bulk\\n1 stream down",
    "bulk_cpu": "CPU per GB\\n1 stream",
    "par_up": "bulk\\n16 streams up", "par_down": "bulk\\n16 streams down",
    "par_cpu": "CPU per GB\\n16 streams",
    "lat_p50": "latency\\np50", "lat_p99": "latency\\np99",
    "rate": "connection\\nrate", "rate_cpu": "CPU per\\nconnection",
    "req_rate": "requests\\nper second", "req_p99": "request\\nlatency p99",
    "req_cpu": "CPU per\\nrequest",
    "scale_kib": "memory per\\nheld conn.", "stop_ms": "stop with\\nopen relays",
    "close_ms": "close, 20\\nidle mappings",
}


class Settings:
    def __init__(self, quick):
        self.quick = quick
        self.seconds = 0.3 if quick else 2.0
        self.held = 200 if quick else 9000
        self.stopping = 100 if quick else 1000
        self.closing = 20  # running mappings at the close (Kestrana only)
        self.workers = 8
        self.streams = 16
        self.req_connections = 64
        self.req_size = 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def echo_works(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"E")
            return s.recv(1) == b"E"
    except OSError:
        return False


def session_members(leader):
    """Every process of the session that leader started (relays that fork
    twice leave the process tree but stay in the session)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                session = int(f.read().rsplit(")", 1)[1].split()[3])
        except (OSError, IndexError, ValueError):
            continue
        if session == leader:
            found.append(int(entry))
    return found


class CpuMeter:
    """The CPU time (user and system) of all the processes and threads of a
    relay. Best from a control group of the relay's own, which keeps the time
    of every process that has ended, also of children that a relay lets the
    system reap (redir, socat); without one, from /proc, which loses those."""

    ROOTS = (("/sys/fs/cgroup/unified", "cpu.stat"), ("/sys/fs/cgroup", "cpu.stat"),
             ("/sys/fs/cgroup/cpuacct", "cpuacct.usage"))

    def __init__(self, name):
        self.group = None
        for root, counter in self.ROOTS:
            if not os.path.exists(os.path.join(root, "cgroup.procs")):
                continue
            if not os.path.exists(os.path.join(root, counter)) and counter != "cpu.stat":
                continue
            group = os.path.join(root, f"kestrana-bench-{os.getpid()}-{name}")
            try:
                os.makedirs(group, exist_ok=True)
            except OSError:
                continue
            if os.path.exists(os.path.join(group, counter)):
                self.group, self.counter = group, counter
                break
            os.rmdir(group)

    def join(self):
        """Runs in the relay's process before it executes the relay."""
        if self.group:
            with open(os.path.join(self.group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    def seconds(self, leader):
        if not self.group:
            return session_cpu_seconds(leader)
        with open(os.path.join(self.group, self.counter)) as f:
            text = f.read()
        if self.counter == "cpuacct.usage":
            return int(text) / 1e9
        return int(text.split("usage_usec", 1)[1].split()[0]) / 1e6

    def close(self):
        if self.group:
            for _ in range(50):
                try:
                    os.rmdir(self.group)
                    return
                except OSError:
                    time.sleep(0.1)

    def how(self):
        return "its control group" if self.group else "/proc, without ended children"


def session_cpu_seconds(leader):
    """User and system CPU time of all the processes of a relay: every
    thread, ended ones included, and every child it has reaped."""
    ticks = 0
    for p in session_members(leader):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime, stime, cutime, cstime: fields 14 to 17 of stat(5).
        ticks += sum(int(v) for v in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


def session_pss_kib(leader):
    """Proportional resident memory of all the processes of a relay."""
    total = 0
    for p in session_members(leader):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


class Contestant:
    """A relay (or none, for the direct connection) on a port of its own."""

    def __init__(self, name, workdir, target_port, command=None, files=None, env=None):
        self.name = name
        self.workdir = workdir
        self.target_port = target_port
        self.command = command  # function(listen_port, workdir) -> argv; None = direct
        self.files = files or (lambda port, workdir: None)
        self.env = env
        self.process = None
        self.port = target_port
        self.cpu = None  # made at the first start

    @property
    def is_relay(self):
        return self.command is not None

    def start(self):
        if not self.is_relay:
            return
        self.port = free_port()
        if self.cpu is None:
            self.cpu = CpuMeter(self.name.replace(" ", "-"))
        os.makedirs(self.workdir, exist_ok=True)
        self.files(self.port, self.workdir)
        env = dict(os.environ, **(self.env or {}))
        log = open(os.path.join(self.workdir, "output.log"), "ab")
        self.process = subprocess.Popen(
            self.command(self.port, self.workdir), cwd=self.workdir, env=env,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True, preexec_fn=self.prepare)
        deadline = time.monotonic() + 15
        while not echo_works(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{self.name} did not start; see {self.workdir}/output.log")
            time.sleep(0.05)

    def prepare(self):
        """In the relay's process, before the relay runs."""
        raise_file_limit()
        self.cpu.join()

    def cpu_seconds(self):
        return self.cpu.seconds(self.process.pid)

    def close(self):
        if self.cpu:
            self.cpu.close()

    def stop(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # Forked children of a peer may outlive its main process briefly.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        self.process = None


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_contestants(build, outdir, target_port, quick):
    """Kestrana, the peers (full run only) and the direct connection."""
    home = os.path.join(outdir, "run")
    shutil.rmtree(home, ignore_errors=True)
    found = []

    app = os.path.join(build, "kestrana")
    kestrana_dir = os.path.join(home, "kestrana")

    def kestrana_files(port, workdir):
        shutil.copy2(app, os.path.join(workdir, "kestrana"))
        write(os.path.join(workdir, "kestrana.ini"),
              f"[0]\nItemName=bench\nDefaultPort={port}\nMappedHost=127.0.0.1\n"
              f"MappedPort={target_port}\nEnabled=1\n")

    found.append(Contestant("Kestrana", kestrana_dir, target_port,
                            lambda port, workdir: [os.path.join(workdir, "kestrana")],
                            kestrana_files, {"QT_QPA_PLATFORM": "offscreen"}))
    found.append(Contestant(LOGGED, os.path.join(home, "kestrana-log"), target_port,
                            lambda port, workdir: [os.path.join(workdir, "kestrana"), "--log",
                                                   os.path.join(workdir, "connections.log")],
                            kestrana_files, {"QT_QPA_PLATFORM": "offscreen"}))
    if not quick:
        found += peers(home, target_port)
    minimal = os.path.join(build, "bench", "kestrana_min_relay")
    found.append(Contestant(MINIMAL, os.path.join(home, MINIMAL), target_port,
                            lambda port, workdir: [minimal, str(port), str(target_port)]))
    found.append(Contestant("direct", os.path.join(home, "direct"), target_port))
    return found


def peers(home, target):
    def conf(name, text):
        return lambda port, workdir: write(os.path.join(workdir, name), text.format(
            port=port, target=target, dir=workdir))

    haproxy = """global
    maxconn 9500
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
frontend bench
    bind 127.0.0.1:{port}
    default_backend target
backend target
    server target 127.0.0.1:{target}
"""
    nginx = """load_module /usr/lib/nginx/modules/ngx_stream_module.so;
daemon off;
worker_processes auto;
worker_rlimit_nofile 20000;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 20000; }}
stream {{
    server {{
        listen 127.0.0.1:{port} backlog=4096;
        proxy_pass 127.0.0.1:{target};
    }}
}}
"""
    rinetd = "127.0.0.1 {port} 127.0.0.1 {target}\n"
    return [
        Contestant("socat", os.path.join(home, "socat"), target, lambda port, d: [
            "socat", f"TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,backlog=4096",
            f"TCP4:127.0.0.1:{target}"]),
        Contestant("redir", os.path.join(home, "redir"), target, lambda port, d: [
            "redir", "-n", "-l", "err", f"127.0.0.1:{port}", f"127.0.0.1:{target}"]),
        Contestant("rinetd", os.path.join(home, "rinetd"), target, lambda port, d: [
            "rinetd", "-f", "-c", os.path.join(d, "rinetd.conf")],
            conf("rinetd.conf", rinetd)),
        Contestant("haproxy", os.path.join(home, "haproxy"), target, lambda port, d: [
            "haproxy", "-db", "-f", os.path.join(d, "haproxy.cfg")],
            conf("haproxy.cfg", haproxy)),
        Contestant("nginx", os.path.join(home, "nginx"), target, lambda port, d: [
            "nginx", "-p", d, "-e", os.path.join(d, "error.log"),
            "-c", os.path.join(d, "nginx.conf")], conf("nginx.conf", nginx)),
    ]


def loadgen(build, *args, timeout=300):
    argv = [os.path.join(build, "bench", "kestrana_loadgen"), *map(str, args)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {done.stderr.strip()}")
    return parse(done.stdout)


def parse(line):
    return {k: float(v) for k, v in (item.split("=") for item in line.split())}


def measure_scale(build, contestant, count):
    before = session_pss_kib(contestant.process.pid) if contestant.is_relay else 0
    gen = subprocess.Popen([os.path.join(build, "bench", "kestrana_loadgen"), "hold",
                            str(contestant.port), str(count)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    held = parse(gen.stdout.readline())
    result = {"scale_failed": count - held.get("held", 0)}
    if contestant.is_relay and held.get("held", 0) > 0:
        time.sleep(0.5)  # let forked children and threads settle
        after = session_pss_kib(contestant.process.pid)
        result["scale_kib"] = (after - before) / held["held"]
    gen.stdin.write("\n")
    gen.stdin.close()
    gen.wait(timeout=60)
    time.sleep(1.0)  # let the relay tear the held connections down
    return result


def costed(build, contestant, *args):
    """Runs the load generator and adds the relay's CPU seconds over the
    run as "cpu" (none for the direct connection)."""
    if not contestant.is_relay:
        return loadgen(build, *args)
    before = contestant.cpu_seconds()
    r = loadgen(build, *args)
    r["cpu"] = contestant.cpu_seconds() - before
    return r


def listening_ports():
    """The TCP ports that some socket of this machine listens on (IPv4)."""
    ports = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[3] == "0A":  # TCP_LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def catches_sigterm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return (int(line.split()[1], 16) >> (signal.SIGTERM - 1)) & 1 == 1
    return False


def measure_close(build, contestant, count):
    """Kestrana with count running mappings and no connection, closed the
    normal way by a SIGTERM: the time until its process has ended."""
    workdir = contestant.workdir + "-close"
    os.makedirs(workdir, exist_ok=True)
    program = os.path.join(workdir, "kestrana")
    shutil.copy2(os.path.join(build, "kestrana"), program)
    ports = set()
    while len(ports) < count:
        ports.add(free_port())
    write(os.path.join(workdir, "kestrana.ini"), "".join(
        f"[{i}]\nItemName=idle {i}\nDefaultPort={port}\nMappedHost=127.0.0.1\n"
        f"MappedPort={contestant.target_port}\nEnabled=1\n" for i, port in enumerate(ports)))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with open(os.path.join(workdir, "output.log"), "ab") as log:
        process = subprocess.Popen([program], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True)
    try:
        # Ready once every mapping listens and the loop has taken over the
        # end signals; no connection is made, so none is open at the close.
        deadline = time.monotonic() + 15
        while not (ports <= listening_ports() and catches_sigterm(process.pid)):
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"Kestrana did not start; see {workdir}/output.log")
            time.sleep(0.05)
        begin = time.monotonic()
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=60)
        elapsed = time.monotonic() - begin
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    if status != 0:
        raise RuntimeError(f"Kestrana ended with {status} at the close")
    return {"close_ms": elapsed * 1e3}


def run_bulk(build, contestant, settings, result):
    for prefix, streams in (("bulk", 1), ("par", settings.streams)):
        cpu = moved = 0.0
        for direction in ("up", "down"):
            r = costed(build, contestant, "bulk", contestant.port, direction, streams,
                       settings.seconds)
            result[f"{prefix}_{direction}"] = r["rate"] / 1e6
            cpu += r.get("cpu", 0.0)
            moved += r["moved"]
        if contestant.is_relay:
            result[f"{prefix}_cpu"] = cpu * 1e3 / (moved / 1e9)


def run_round(build, contestant, settings, workloads):
    """One repeat of the chosen workloads against one contestant (fresh start)."""
    s = settings
    result = {}
    contestant.start()
    try:
        if "bulk" in workloads:
            run_bulk(build, contestant, s, result)
        if "latency" in workloads:
            r = loadgen(build, "latency", contestant.port, s.seconds)
            result["lat_p50"], result["lat_p99"] = r["p50_us"], r["p99_us"]
        if "rate" in workloads:
            r = costed(build, contestant, "rate", contestant.port, s.workers, s.seconds)
            result["rate"] = r["rate"]
            result["rate_failed"] = r["failed"]
            if "cpu" in r and r["connections"] > 0:
                result["rate_cpu"] = r["cpu"] * 1e6 / r["connections"]
        if "requests" in workloads:
            r = costed(build, contestant, "requests", contestant.port, s.req_connections,
                       s.req_size, s.seconds)
            result["req_rate"], result["req_p99"] = r["rate"], r["p99_us"]
            if "cpu" in r and r["requests"] > 0:
                result["req_cpu"] = r["cpu"] * 1e6 / r["requests"]
        # Thousands of connections shake the machine: they come last.
        if "hold" in workloads:
            result.update(measure_scale(build, contestant, s.held))
        if "stop" in workloads and contestant.is_relay:
            r = loadgen(build, "stop", contestant.port, s.stopping, -contestant.process.pid)
            result["stop_ms"] = r["stop_ms"]
            result["stop_ended"] = r["ended"]
    finally:
        contestant.stop()
    time.sleep(0.3 if s.quick else 3.0)  # let the ended connections' teardown pass
    if "close" in workloads and contestant.name == "Kestrana":
        result.update(measure_close(build, contestant, s.closing))
    return result


def median_table(rounds, names):
    table = {}
    for name in names:
        table[name] = {}
        for key, *_ in METRICS:
            values = [r[name][key] for r in rounds if key in r.get(name, {})]
            if values:
                table[name][key] = statistics.median(values)
    return table


def best_peer(table, key, better, names):
    def counts(n):
        # Memory of a relay that dropped connections is no fair comparison.
        return key != "scale_kib" or table[n].get("scale_failed", 1) == 0

    values = [table[n][key] for n in names
              if n not in NOT_PEERS and key in table[n] and counts(n)]
    if not values:
        return None
    return max(values) if better == HIGH else min(values)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt(value, unit):
    if value is None:
        return "–"
    if unit in ("count", "conn/s", "req/s", "MB/s"):
        return f"{value:,.0f}"
    return f"{value:,.1f}"


def target_text(better, target, k, vs_best, vs_minimal):
    """The target and whether Kestrana's value k meets it."""
    if target is None:
        return ""
    kind, goal = target
    if kind == "value":
        text = "0" if goal == 0 else f"≤ {goal}"
        return text + ("" if k is None else (" met" if k <= goal else " missed"))
    measured = vs_best if kind == "best" else vs_minimal
    sign = "≥" if better == HIGH else "≤"
    text = f"{sign} {goal:.1f} × " + ("best peer" if kind == "best" else MINIMAL)
    if measured is None:
        return text
    met = measured >= goal if better == HIGH else measured <= goal
    return text + (" met" if met else " missed")


def render(table, names, settings, header):
    rows = []
    cols = ["workload", "unit", *names, "Kestrana ÷ best peer", f"Kestrana ÷ {MINIMAL}",
            "Kestrana ÷ direct", "target"]
    for key, label, unit, better, target in METRICS:
        k = table.get("Kestrana", {}).get(key)
        vs_best = ratio(k, best_peer(table, key, better, names))
        vs_minimal = ratio(k, table.get(MINIMAL, {}).get(key))
        vs_direct = ratio(k, table.get("direct", {}).get(key))
        cells = [label, unit] + [fmt(table[n].get(key), unit) for n in names]
        for r in (vs_best, vs_minimal, vs_direct):
            cells.append("–" if r is None else f"{r:.2f}")
        cells.append(target_text(better, target, k, vs_best, vs_minimal))
        rows.append(cells)
    widths = [max(len(str(r[i])) for r in rows + [cols]) for i in range(len(cols))]
    text = "\n".join(["  ".join(str(c).ljust(w) for c, w in zip(r, widths))
                      for r in [cols] + rows])
    md = [header, "", "| " + " | ".join(cols) + " |",
          "|" + "|".join("---" if i < 2 else "---:" for i in range(len(cols))) + "|"]
    md += ["| " + " | ".join(r) + " |" for r in rows]
    return text, "\n".join(md) + "\n"


def chart(table, names, outdir):
    """Each contestant relative to the best relay per workload (higher is better)."""
    if shutil.which("gnuplot") is None:
        return None
    keys = [m for m in METRICS if m[0] not in ("scale_failed",)]
    lines = ["workload " + " ".join(f'"{n}"' for n in names)]
    for key, label, unit, better, _ in keys:
        best = [table[n][key] for n in names if n != "direct" and key in table[n]]
        if not best:
            continue
        top = max(best) if better == HIGH else min(best)
        cells = []
        for n in names:
            v = table[n].get(key)
            if v is None or v == 0 or top == 0:
                cells.append("0")
            else:
                cells.append(f"{(v / top) if better == HIGH else (top / v):.3f}")
        short = CHART_LABELS.get(key, label)
        lines.append(f'"{short}" ' + " ".join(cells))
    data = os.path.join(outdir, "chart.dat")
    write(data, "\n".join(lines) + "\n")
    png = os.path.join(outdir, "chart.png")
    script = f"""set terminal pngcairo size 1800,600 font "DejaVu Sans,10"
set output "{png}"
set title "Relative to the best relay of each workload (higher is better; 1 = best relay)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top
set yrange [0:*]
set grid ytics
set xtics font ",9"
set bmargin 5
plot for [i=2:{len(names) + 1}] "{data}" using i:xtic(1) title columnheader(i)
"""
    write(os.path.join(outdir, "chart.gp"), script)
    subprocess.run(["gnuplot", os.path.join(outdir, "chart.gp")], check=True)
    return png


def machine_text():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    return (f"{os.cpu_count()} cores ({cpu}), {memory:.0f} GiB, Linux {platform.release()}, "
            f"open files per process {hard}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", default=",".join(WORKLOADS),
                        help="comma-separated workloads of " + ", ".join(WORKLOADS))
    parser.add_argument("--contestants", default=None,
                        help="comma-separated names (default: all of the mode but "
                        + LOGGED + ")")
    args = parser.parse_args()
    workloads = args.only.split(",")
    unknown = set(workloads) - set(WORKLOADS)
    if unknown:
        parser.error(f"unknown workloads: {', '.join(sorted(unknown))}")
    args.build, args.out = os.path.abspath(args.build), os.path.abspath(args.out)
    settings = Settings(args.quick)
    repeats = args.repeats or (1 if args.quick else 3)
    os.makedirs(args.out, exist_ok=True)
    raise_file_limit()
    if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 20000:
        print("note: this machine allows fewer than 20,000 open files per process; "
              "the scale workload may fail for that reason")

    target = subprocess.Popen([os.path.join(args.build, "bench", "kestrana_target")],
                              stdout=subprocess.PIPE, text=True, preexec_fn=raise_file_limit)
    target_port = int(target.stdout.readline())
    contestants = make_contestants(args.build, args.out, target_port, args.quick)
    if args.contestants:
        chosen = args.contestants.split(",")
        contestants = [c for c in contestants if c.name in chosen]
    else:
        contestants = [c for c in contestants if c.name != LOGGED]
    names = [c.name for c in contestants]
    rounds = []
    try:
        for repeat in range(repeats):
            results = {}
            for c in contestants:
                print(f"round {repeat + 1}/{repeats}: {c.name}", flush=True)
                try:
                    results[c.name] = run_round(args.build, c, settings, workloads)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print(f"  {c.name} failed this round: {e}", flush=True)
                    results[c.name] = {}
                print("  " + " ".join(f"{k}={v:.1f}" for k, v in results[c.name].items()),
                      flush=True)
            rounds.append(results)
    finally:
        target.kill()
        target.wait()
        for c in contestants:
            c.close()

    table = median_table(rounds, names)
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    mode = "quick mode" if args.quick else "full run"
    header = (f"Median of {repeats} round(s), {mode}, {when}; machine: {machine_text()}. "
              f"Held connections: {settings.held}; stop with {settings.stopping} open relays; "
              f"close with {settings.closing} running mappings (Kestrana only); "
              f"requests: {settings.req_connections} connections, {settings.req_size} B each way; "
              f"CPU: the relay's user and system time, all its processes and threads, "
              f"from {next((c.cpu.how() for c in contestants if c.cpu), '/proc')}.")
    text, markdown = render(table, names, settings, header)
    print()
    print(header)
    print(text)
    write(os.path.join(args.out, "results.json"), json.dumps(
        {"header": header, "rounds": rounds, "median": table}, indent=1))
    write(os.path.join(args.out, "table.md"), markdown)
    png = chart(table, names, args.out)
    print(f"\ntable: {os.path.join(args.out, 'table.md')}" +
          (f"\nchart: {png}" if png else "\nchart: skipped (gnuplot not installed)"))
    failed = [n for n in names if not table.get(n)]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
