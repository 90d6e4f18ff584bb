"""The workloads of one round: the load generator's runs against a contestant,
with the relay's cost, and the measures that need more than the load
generator (held connections' memory, the close of Kestrana)."""

import json
import os
import shutil
import signal
import subprocess
import time

from benchlib.contestants import write
from benchlib.meters import (bench_host, catches_sigterm, free_port, listening_ports,
                             session_pss_kib)

# The groups of workloads, in the order of a round (--only picks some).
WORKLOADS = ("bulk", "iperf", "latency", "rate", "requests", "hold", "stop", "close")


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


def iperf3(port, seconds, reverse):
    """One iperf3 stream to port: the bytes received and the rate in MB/s."""
    argv = ["iperf3", "-c", bench_host(), "-p", str(port), "-t", str(seconds), "-J"]
    done = subprocess.run(argv + (["-R"] if reverse else []), capture_output=True, text=True,
                          timeout=seconds + 60)
    report = json.loads(done.stdout or "{}")
    if done.returncode != 0 or "end" not in report:
        raise RuntimeError(f"{' '.join(argv)}: {report.get('error', done.stderr.strip())}")
    received = report["end"]["sum_received"]
    return received["bytes"], received["bits_per_second"] / 8e6


def run_iperf(contestant, settings, result):
    """iperf3, one stream each way, through contestant (a relay to the run's
    iperf3 server), with the relay's CPU per GB."""
    seconds = 1 if settings.quick else 3
    contestant.start()
    try:
        cpu = moved = 0.0
        for direction in ("up", "down"):
            before = contestant.cpu_seconds() if contestant.is_relay else 0.0
            count, rate = iperf3(contestant.port, seconds, direction == "down")
            if contestant.is_relay:
                cpu += contestant.cpu_seconds() - before
            moved += count
            result[f"iperf_{direction}"] = rate
        if contestant.is_relay:
            result["iperf_cpu"] = cpu * 1e3 / (moved / 1e9)
    finally:
        contestant.stop()


def run_round(build, contestant, settings, workloads, iperf_contestant=None):
    """One repeat of the chosen workloads against one contestant (fresh start);
    iperf_contestant, the same relay to the iperf3 server, for that workload."""
    s = settings
    result = {}
    if "iperf" in workloads and iperf_contestant is not None:
        run_iperf(iperf_contestant, s, result)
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
