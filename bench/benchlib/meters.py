"""What the benchmark reads of the machine and of a relay's processes: free
ports, listening ports, a relay's CPU time (from a control group of its own
or /proc) and its resident memory."""

import os
import resource
import signal
import socket
import time


def bench_host():
    """The loopback address of the run: 127.0.0.1, or ::1 (compare.py --ipv6)."""
    return os.environ.get("KESTRANA_BENCH_HOST", "127.0.0.1")


def free_port():
    family = socket.AF_INET6 if ":" in bench_host() else socket.AF_INET
    with socket.socket(family) as s:
        s.bind((bench_host(), 0))
        return s.getsockname()[1]


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def echo_works(port):
    try:
        with socket.create_connection((bench_host(), port), timeout=1) as s:
            s.sendall(b"E")
            return s.recv(1) == b"E"
    except OSError:
        return False


def connects(port):
    """Whether a connection to port is taken (for relays to a target that
    answers no echo)."""
    try:
        with socket.create_connection((bench_host(), port), timeout=1):
            return True
    except OSError:
        return False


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
