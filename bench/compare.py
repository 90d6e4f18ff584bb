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
import resource
import subprocess
import sys

from benchlib.contestants import LOGGED, make_contestants, write
from benchlib.meters import bench_host, connects, free_port, raise_file_limit
from benchlib.report import chart, machine_text, median_table, render
from benchlib.workloads import WORKLOADS, Settings, run_round


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", default=",".join(WORKLOADS),
                        help="comma-separated workloads of " + ", ".join(WORKLOADS))
    parser.add_argument("--ipv6", action="store_true",
                        help="the target, the relays and the clients on ::1 instead of 127.0.0.1")
    parser.add_argument("--contestants", default=None,
                        help="comma-separated names (default: all of the mode but "
                        + LOGGED + ")")
    args = parser.parse_args()
    workloads = args.only.split(",")
    unknown = set(workloads) - set(WORKLOADS)
    if unknown:
        parser.error(f"unknown workloads: {', '.join(sorted(unknown))}")
    args.build, args.out = os.path.abspath(args.build), os.path.abspath(args.out)
    if args.ipv6:
        os.environ["KESTRANA_BENCH_HOST"] = "::1"  # read by every program of the run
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
    # iperf3 needs its own server as the target: the same relays once more,
    # each to it.
    iperf_server, by_iperf = None, {}
    if "iperf" in workloads:
        iperf_port = free_port()
        iperf_server = subprocess.Popen(["iperf3", "-s", "-B", bench_host(), "-p", str(iperf_port)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        by_iperf = {c.name: c for c in make_contestants(args.build, args.out, iperf_port,
                                                         args.quick, "run-iperf", connects)}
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
                    results[c.name] = run_round(args.build, c, settings, workloads,
                                                by_iperf.get(c.name))
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print(f"  {c.name} failed this round: {e}", flush=True)
                    results[c.name] = {}
                print("  " + " ".join(f"{k}={v:.1f}" for k, v in results[c.name].items()),
                      flush=True)
            rounds.append(results)
    finally:
        for server in (target, iperf_server):
            if server:
                server.kill()
                server.wait()
        for c in contestants + list(by_iperf.values()):
            c.close()

    table = median_table(rounds, names)
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    mode = ("quick mode" if args.quick else "full run") + (" over IPv6 (::1)" if args.ipv6 else "")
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
