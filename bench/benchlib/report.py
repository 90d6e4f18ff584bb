"""The benchmark's results: the medians of the rounds, the table with each
ratio and target, and the chart."""

import os
import platform
import resource
import shutil
import statistics
import subprocess

from benchlib.contestants import MINIMAL, NOT_PEERS, write

HIGH, LOW = "high", "low"

# key, label, unit, which way is better, Kestrana's target: a ratio to the
# best peer ("best"), to the minimal relay ("minimal") or to the direct
# connection ("direct"), or a bound on its own value ("value"); None for none.
METRICS = [
    ("bulk_up", "bulk, 1 stream, up", "MB/s", HIGH, ("best", 1.2)),
    ("bulk_down", "bulk, 1 stream, down", "MB/s", HIGH, ("best", 1.2)),
    ("bulk_cpu", "CPU per GB, bulk, 1 stream", "ms", LOW, None),
    ("par_up", "parallel bulk, 16 streams, up", "MB/s", HIGH, ("best", 1.0)),
    ("par_down", "parallel bulk, 16 streams, down", "MB/s", HIGH, ("best", 1.0)),
    ("par_cpu", "CPU per GB, bulk, 16 streams", "ms", LOW, None),
    ("iperf_up", "iperf3, 1 stream, up", "MB/s", HIGH, ("direct", 0.7)),
    ("iperf_down", "iperf3, 1 stream, down", "MB/s", HIGH, ("direct", 0.7)),
    ("iperf_cpu", "CPU per GB, iperf3, 1 stream", "ms", LOW, None),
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

CHART_LABELS = {
    "bulk_up": "bulk\\n1 stream up", "bulk_down": "bulk\\n1 stream down",
    "bulk_cpu": "CPU per GB\\n1 stream",
    "par_up": "bulk\\n16 streams up", "par_down": "bulk\\n16 streams down",
    "par_cpu": "CPU per GB\\n16 streams",
    "iperf_up": "iperf3\\nup", "iperf_down": "iperf3\\ndown", "iperf_cpu": "CPU per GB\\niperf3",
    "lat_p50": "latency\\np50", "lat_p99": "latency\\np99",
    "rate": "connection\\nrate", "rate_cpu": "CPU per\\nconnection",
    "req_rate": "requests\\nper second", "req_p99": "request\\nlatency p99",
    "req_cpu": "CPU per\\nrequest",
    "scale_kib": "memory per\\nheld conn.", "stop_ms": "stop with\\nopen relays",
    "close_ms": "close, 20\\nidle mappings",
}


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


def target_text(better, target, k, vs_best, vs_minimal, vs_direct):
    """The target and whether Kestrana's value k meets it."""
    if target is None:
        return ""
    kind, goal = target
    if kind == "value":
        text = "0" if goal == 0 else f"≤ {goal}"
        return text + ("" if k is None else (" met" if k <= goal else " missed"))
    measured = {"best": vs_best, "minimal": vs_minimal, "direct": vs_direct}[kind]
    sign = "≥" if better == HIGH else "≤"
    text = f"{sign} {goal:.1f} × " + ("best peer" if kind == "best" else kind)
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
        cells.append(target_text(better, target, k, vs_best, vs_minimal, vs_direct))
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
