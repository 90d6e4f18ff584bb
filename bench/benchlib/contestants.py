"""The relays of the benchmark: Kestrana, the peers people use instead, the
project's minimal relay and the direct connection, each started on a port of
its own in a folder of its own."""

import os
import shutil
import signal
import subprocess
import time

from benchlib.meters import CpuMeter, bench_host, echo_works, free_port, raise_file_limit

MINIMAL = "minimal"  # the project's own minimal thread-per-connection relay
LOGGED = "Kestrana+log"  # Kestrana with its connection log: only when named
NOT_PEERS = ("Kestrana", LOGGED, MINIMAL, "direct")


class Contestant:
    """A relay (or none, for the direct connection) on a port of its own."""

    def __init__(self, name, workdir, target_port, command=None, files=None, env=None,
                 ready=echo_works):
        self.name = name
        self.ready = ready  # function(port) -> whether the relay serves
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
            # named by the folder: a second set of relays has groups of its own
            parent, own = os.path.split(self.workdir)
            self.cpu = CpuMeter(f"{os.path.basename(parent)}-{own}".replace(" ", "-"))
        os.makedirs(self.workdir, exist_ok=True)
        self.files(self.port, self.workdir)
        env = dict(os.environ, **(self.env or {}))
        log = open(os.path.join(self.workdir, "output.log"), "ab")
        self.process = subprocess.Popen(
            self.command(self.port, self.workdir), cwd=self.workdir, env=env,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True, preexec_fn=self.prepare)
        deadline = time.monotonic() + 15
        while not self.ready(self.port):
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


def make_contestants(build, outdir, target_port, quick, home_name="run", ready=echo_works):
    """Kestrana, the peers (full run only) and the direct connection, each
    relaying to target_port, in folders under outdir/home_name; ready tells
    when a started relay serves (an echo through it, by default)."""
    home = os.path.join(outdir, home_name)
    shutil.rmtree(home, ignore_errors=True)
    found = []

    app = os.path.join(build, "kestrana")
    kestrana_dir = os.path.join(home, "kestrana")

    host = bench_host()
    # Over IPv6 Kestrana listens on ::1 alone and relays to the target there.
    listen = f"ListenAddress={host}\n" if ":" in host else ""

    def kestrana_files(port, workdir):
        shutil.copy2(app, os.path.join(workdir, "kestrana"))
        write(os.path.join(workdir, "kestrana.ini"),
              f"[0]\nItemName=bench\nDefaultPort={port}\nMappedHost={host}\n"
              f"MappedPort={target_port}\nEnabled=1\n{listen}")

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
    for c in found:
        c.ready = ready
    return found


def peers(home, target):
    """The peers; over IPv6 those that take it (socat, haproxy, nginx)."""
    v6 = ":" in bench_host()
    host = "[::1]" if v6 else "127.0.0.1"

    def conf(name, text):
        return lambda port, workdir: write(os.path.join(workdir, name), text.format(
            port=port, target=target, dir=workdir, host=host))

    haproxy = """global
    maxconn 9500
defaults
    mode tcp
    timeout connect 10s
    timeout client 1h
    timeout server 1h
frontend bench
    bind {host}:{port}
    default_backend target
backend target
    server target {host}:{target}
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
        listen {host}:{port} backlog=4096;
        proxy_pass {host}:{target};
    }}
}}
"""
    rinetd = "127.0.0.1 {port} 127.0.0.1 {target}\n"
    tcp = "TCP6" if v6 else "TCP4"
    found = [
        Contestant("socat", os.path.join(home, "socat"), target, lambda port, d: [
            "socat", f"{tcp}-LISTEN:{port},bind={host},reuseaddr,fork,backlog=4096",
            f"{tcp}:{host}:{target}"]),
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
    # redir and rinetd are run over IPv4 alone here.
    return [c for c in found if not v6 or c.name not in ("redir", "rinetd")]
