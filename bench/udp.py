#!/usr/bin/env python3
"""Runs Kestrana's UDP mapping side by side with socat and nginx's stream
module on loopback, and the direct path as the limit.

Two workloads, each against a target of its own (bench/UdpLoad.cpp):
request/response of small datagrams over many clients (requests per second
and the relay's CPU time per request), and one-way throughput of 1,400-byte
datagrams from one client as fast as it can send (received per second, and
the share lost on the way). Called by bench/run.sh --udp, which builds the
programs and installs the peers.
"""

import argparse
import datetime
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

from benchlib.contestants import write
from benchlib.meters import CpuMeter, raise_file_limit
from benchlib.report import machine_text


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port, payload=b"ping"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(payload, ("127.0.0.1", port))
            s.recvfrom(65536)
            return True
        except OSError:
            return False


class Relay:
    """A UDP relay from a port of its own to a target; none for direct."""

    def __init__(self, name, home, command=None, files=None, env=None):
        self.name = name
        self.workdir = os.path.join(home, name)
        self.command = command  # function(port, target, workdir) -> argv
        self.files = files or (lambda port, target, workdir: None)
        self.env = env
        self.process = None
        self.cpu = CpuMeter("udp-" + name) if command else None
        self.port = None

    def start(self, target, probe):
        if not self.command:
            self.port = target
            return
        self.port = free_udp_port()
        os.makedirs(self.workdir, exist_ok=True)
        self.files(self.port, target, self.workdir)
        log = open(os.path.join(self.workdir, "output.log"), "ab")
        self.process = subprocess.Popen(
            self.command(self.port, target, self.workdir), cwd=self.workdir,
            env=dict(os.environ, **(self.env or {})), stdin=subprocess.DEVNULL, stdout=log,
            stderr=log, start_new_session=True, preexec_fn=self.prepare)
        deadline = time.monotonic() + 15
        while not answers(self.port, probe):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{self.name} did not start; see {self.workdir}/output.log")
            time.sleep(0.05)

    def prepare(self):
        raise_file_limit()
        self.cpu.join()

    def cpu_seconds(self):
        return self.cpu.seconds(self.process.pid) if self.process else 0.0

    def stop(self):
        if not self.process:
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
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        self.process = None

    def close(self):
        if self.cpu:
            self.cpu.close()


def relays(build, home):
    app = os.path.join(build, "kestrana")

    def kestrana_files(port, target, workdir):
        shutil.copy2(app, os.path.join(workdir, "kestrana"))
        write(os.path.join(workdir, "kestrana.ini"),
              f"[0]\nItemName=bench\nDefaultPort={port}\nMappedHost=127.0.0.1\n"
              f"MappedPort={target}\nEnabled=1\nProtocol=UDP\n")

    def nginx_files(port, target, workdir):
        write(os.path.join(workdir, "nginx.conf"), f"""load_module /usr/lib/nginx/modules/ngx_stream_module.so;
daemon off;
worker_processes auto;
worker_rlimit_nofile 20000;
pid {workdir}/nginx.pid;
error_log {workdir}/error.log;
events {{ worker_connections 20000; }}
stream {{
    server {{
        listen 127.0.0.1:{port} udp;
        proxy_pass 127.0.0.1:{target};
    }}
}}
""")

    return [
        Relay("Kestrana", home,
              lambda port, target, d: [os.path.join(d, "kestrana"), "--no-window"],
              kestrana_files),
        Relay("socat", home, lambda port, target, d: [
            "socat", f"UDP4-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
            f"UDP4:127.0.0.1:{target}"]),
        Relay("nginx", home, lambda port, target, d: [
            "nginx", "-p", d, "-e", os.path.join(d, "error.log"),
            "-c", os.path.join(d, "nginx.conf")], nginx_files),
        Relay("direct", home),
    ]


def load(build, *args):
    out = subprocess.run([os.path.join(build, "bench", "kestrana_udp_load"), *map(str, args)],
                         capture_output=True, text=True, timeout=120, check=True).stdout
    return [float(v) for v in out.split()]


def run_workloads(build, relay, targets, settings):
    result = {}
    relay.start(targets["echo"], b"ping")
    try:
        before = relay.cpu_seconds()
        answered, lost, took = load(build, "rr", relay.port, settings.clients, settings.seconds,
                                    settings.request_size)
        cpu = relay.cpu_seconds() - before
        result["requests/s"] = answered / took
        result["lost requests"] = lost
        if relay.command and answered:
            result["CPU µs/request"] = cpu / answered * 1e6
    finally:
        relay.stop()
    relay.start(targets["sink"], b"count")
    try:
        before = relay.cpu_seconds()
        sent, received, took = load(build, "flood", relay.port, targets["sink"], settings.seconds,
                                    settings.datagram_size)
        cpu = relay.cpu_seconds() - before
        result["received/s"] = received / took
        result["MB/s"] = received * settings.datagram_size / took / 1e6
        result["loss %"] = 100.0 * (sent - received) / sent if sent else 0.0
        if relay.command and received:
            result["CPU µs/datagram"] = cpu / received * 1e6
    finally:
        relay.stop()
    return result


class Settings:
    def __init__(self, quick):
        self.seconds = 2 if quick else 5
        self.clients = 64
        self.request_size = 64
        self.datagram_size = 1400


COLUMNS = ["requests/s", "CPU µs/request", "lost requests", "received/s", "MB/s", "loss %",
           "CPU µs/datagram"]


def table(median, names):
    lines = ["| relay | " + " | ".join(COLUMNS) + " |",
             "|---|" + "---:|" * len(COLUMNS)]
    for name in names:
        row = median.get(name, {})
        cells = []
        for column in COLUMNS:
            value = row.get(column)
            cells.append("-" if value is None else
                         f"{value:,.0f}" if value >= 100 else f"{value:.1f}")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    build, out = os.path.abspath(args.build), os.path.abspath(args.out)
    settings = Settings(args.quick)
    repeats = args.repeats or (1 if args.quick else 3)
    os.makedirs(out, exist_ok=True)
    home = os.path.join(out, "run-udp")
    shutil.rmtree(home, ignore_errors=True)

    targets, servers = {}, []
    for kind in ("echo", "sink"):
        server = subprocess.Popen([os.path.join(build, "bench", "kestrana_udp_load"), kind],
                                  stdout=subprocess.PIPE, text=True)
        servers.append(server)
        targets[kind] = int(server.stdout.readline())
    contestants = relays(build, home)
    rounds = []
    try:
        for repeat in range(repeats):
            results = {}
            for relay in contestants:
                print(f"round {repeat + 1}/{repeats}: {relay.name}", flush=True)
                try:
                    results[relay.name] = run_workloads(build, relay, targets, settings)
                except (RuntimeError, subprocess.SubprocessError) as e:
                    print(f"  {relay.name} failed this round: {e}", flush=True)
                    results[relay.name] = {}
                print("  " + " ".join(f"{k}={v:.1f}" for k, v in results[relay.name].items()),
                      flush=True)
            rounds.append(results)
    finally:
        for server in servers:
            server.kill()
            server.wait()
        for relay in contestants:
            relay.close()

    names = [r.name for r in contestants]
    median = {}
    for name in names:
        keys = {k for r in rounds for k in r.get(name, {})}
        median[name] = {k: statistics.median(r[name][k] for r in rounds if k in r.get(name, {}))
                        for k in keys}
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    header = (f"UDP, median of {repeats} round(s), {settings.seconds} s per workload, {when}; "
              f"machine: {machine_text()}. Request/response: {settings.clients} clients, "
              f"{settings.request_size}-byte datagrams, one on the way per client. One-way: one "
              f"client, {settings.datagram_size}-byte datagrams as fast as it sends; loss is what "
              f"the target never got. CPU: the relay's user and system time, all its processes "
              f"and threads.")
    markdown = header + "\n\n" + table(median, names)
    print()
    print(markdown)
    write(os.path.join(out, "udp-table.md"), markdown)
    print(f"table: {os.path.join(out, 'udp-table.md')}")
    return 0 if all(median[n] for n in names) else 1


if __name__ == "__main__":
    sys.exit(main())
