"""What the benchmark scripts share: the project's sink (bench_sink) and the delaying proxy
as child processes, GNU time measurements, the machine's description and the tables, where
every row shows the control's figure beside the peer's and the ratio."""
import collections
import fcntl
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, with python3-aiosmtplib
# The longest one client run may take: a client that hangs ends the benchmark instead of
# holding it (the sink and the proxy stop themselves after as long).
CLIENT_SECONDS = 1800


def run(argv, **options):
    """subprocess.run bounded by CLIENT_SECONDS (subprocess.TimeoutExpired past it)."""
    return subprocess.run(argv, timeout=CLIENT_SECONDS, **options)


class LineProcess:
    """A child whose standard output goes to a file, read line by line as it comes."""

    def __init__(self, argv, ready):
        """Starts argv and reads its first line starting with ready (stopping it when none comes)."""
        self.output = tempfile.TemporaryFile(mode="w+")
        # The child's standard output shares this file's offset, which reading moves: with
        # O_APPEND its writes land at the end (a line written in two parts kept whole).
        flags = fcntl.fcntl(self.output.fileno(), fcntl.F_GETFL)
        fcntl.fcntl(self.output.fileno(), fcntl.F_SETFL, flags | os.O_APPEND)
        self.process = subprocess.Popen(argv, stdout=self.output, stderr=subprocess.STDOUT)
        self.read_at = 0
        try:
            self.ready_line = self.next_line(ready)
        except BaseException:
            self.stop(signal.SIGKILL)
            raise

    def next_line(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.output.seek(self.read_at)
            line = self.output.readline()
            if line.endswith("\n"):
                self.read_at = self.output.tell()
                if line.startswith(prefix):
                    return line
                continue
            if self.process.poll() is not None:
                break
            time.sleep(0.002)
        self.output.seek(0)
        said = self.output.read()[-2000:]
        ended = "" if self.process.poll() is None else f" (it exited with {self.process.returncode})"
        raise SystemExit(f"no '{prefix}' line from {' '.join(map(str, self.process.args[:2]))}{ended}: {said!r}")

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(15)


class Sink(LineProcess):
    """bench_sink (or floor_sink, which takes the same options and prints the same lines) on a
    free port; interval() gives the figures since the last call."""

    def __init__(self, build, threads=1, program="bench_sink", options=()):
        super().__init__([os.path.join(build, program), "--threads", str(threads), "--seconds", "1800", *options],
                         "sink listening")
        self.port = int(self.ready_line.rsplit(":", 1)[1])
        try:
            self.interval()
        except BaseException:
            self.stop(signal.SIGKILL)
            raise

    def interval(self):
        self.process.send_signal(signal.SIGUSR1)
        line = self.next_line("sink interval")
        return {key: float(value) for key, value in re.findall(r"(\w+)=([\d.]+)", line)}

    def close(self):
        self.stop()


class Proxy(LineProcess):
    """delay_proxy.py in front of a port; connection() reads the next connection's figures
    (seconds, batches), connection_seconds() its time alone."""

    def __init__(self, target, delay_ms):
        super().__init__([PYTHON, os.path.join(HERE, "delay_proxy.py"), "--target", str(target),
                          "--delay-ms", str(delay_ms), "--seconds", "1800"], "proxy listening")
        self.port = int(self.ready_line.split()[2])

    def connection(self):
        line = self.next_line("proxy connection")
        return {key: float(value) for key, value in re.findall(r"(\w+)=([\d.]+)", line)}

    def connection_seconds(self):
        return self.connection()["seconds"]

    def close(self):
        self.stop()


Usage = collections.namedtuple("Usage", "code wall user system peak_mb minor_faults")


def measure_usage(argv, env=None, stdin=None, peak=True):
    """Runs argv; returns its Usage: exit code, wall s, user and system CPU s, peak MB and
    minor page faults. With peak (the default) argv runs under GNU time, which gives the peak
    and the faults of argv alone (a child forked from this Python process would count its
    memory); the CPU comes from wait4, in microseconds, and then counts GNU time's own too
    (about half a millisecond). Without peak, argv is the child itself: its own CPU and
    faults, no peak (None), for figures of a millisecond or two."""
    prefix = ["/usr/bin/time", "-f", "%M %R"] if peak else []
    with open(stdin or os.devnull, "rb") as source:
        start = time.perf_counter()
        # A session of its own, so that a run over CLIENT_SECONDS ends with its client.
        process = subprocess.Popen([*prefix, *argv], stdin=source, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE if peak else subprocess.DEVNULL, text=True, env=env,
                                   start_new_session=True)
        limit = threading.Timer(CLIENT_SECONDS, os.killpg, (process.pid, signal.SIGKILL))
        limit.start()
        errors = process.stderr.read() if peak else ""
        _, status, usage = os.wait4(process.pid, 0)
        limit.cancel()
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if peak:
            process.stderr.close()
    if wall >= CLIENT_SECONDS:
        raise subprocess.TimeoutExpired(argv, CLIENT_SECONDS)
    peak_mb, faults = None, usage.ru_minflt
    if peak:
        peak_kb, faults = (int(field) for field in errors.strip().splitlines()[-1].split())
        peak_mb = peak_kb / 1024
    return Usage(process.returncode, wall, usage.ru_utime, usage.ru_stime, peak_mb, faults)


def measure(argv, env=None, stdin=None):
    """Runs argv under GNU time; returns (exit code, wall s, CPU s (user + system), peak MB)."""
    usage = measure_usage(argv, env, stdin)
    return usage.code, usage.wall, usage.user + usage.system, usage.peak_mb


def median(values):
    return statistics.median(values)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), {model}"


def installed(command):
    return shutil.which(command) is not None


def has_module(name):
    return run([PYTHON, "-c", f"import {name}"], stderr=subprocess.DEVNULL).returncode == 0


class Table:
    """Rows of one comparison. The first row given is the control's reference; every other
    row shows the reference's figure beside its own and how far the reference is ahead
    (>1: the control is ahead; for costs, peer / control, for rates, control / peer)."""

    def __init__(self, title, unit, higher_is_better):
        self.unit, self.higher, self.reference = unit, higher_is_better, None
        if title:
            print(f"\n{title}")
        print(f"  {'client':<60} {unit:>14} {'sink idle':>9}   {'control':>10}  {'control ahead':>13}")

    def row(self, name, figure, idle=None, note=""):
        """figure None: the row says why there is none (note, e.g. 'not installed')."""
        if figure is None:
            print(f"  {name:<60} {note:>14}")
            return None
        idle_text = f"{idle:9.2f}" if idle is not None else " " * 9
        if self.reference is None:
            self.reference = (name, figure)
            print(f"  {name:<60} {figure:14.2f} {idle_text}   {'(this)':>10}  {'':>13}  {note}")
            return figure
        reference = self.reference[1]
        ratio = reference / figure if self.higher else figure / reference
        print(f"  {name:<60} {figure:14.2f} {idle_text}   {reference:10.2f}  {ratio:12.2f}×  {note}")
        return figure


def flush():
    sys.stdout.flush()
