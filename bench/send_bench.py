#!/usr/bin/python3
"""Whole-send benchmarks against the project's own sink (bench_sink) on 127.0.0.1. Every run
shows the sink's idle fraction over that run (its busiest loop thread: (wall - CPU) / wall),
so a figure that the sink limited would show; every row shows the control's figure beside
its own and how far the control is ahead (>1: ahead).

1. One attachment of each size (MB), base64 and x-uuencode, sent by smtpsend: client CPU
   per MB (user + system), wall time, throughput and peak memory of the process; beside it
   curl and msmtp sending the same size already encoded.
2. Small messages (2 KB), one process per message, each over a fresh connection: smtpsend
   against curl and msmtp (messages/s).
3. 2 KB messages in one process, in messages per CPU-second of the client: bench/load_bench
   (one control sending one message after another, fresh connections; and one control per
   message, all at once) against Python smtplib (fresh connections, one after another) and
   aiosmtplib (one after another, and 200 at once); and over one kept connection smtpsend
   --each-to against smtplib and aiosmtplib reusing one connection.
4. Many controls in one loop (bench/load_bench): N at once and N one after another, 64 KB each.

Usage: bench/send_bench.py BUILD_DIR [--long] [--sizes MB ...] [--repeat N] [--small N]
                                     [--in-process N] [--controls N] [--sink-threads N]
The default run takes well under two minutes (10 and 100 MB, 3 runs each, 200 processes,
2,000 messages in one process); --long: 10, 100 and 1000 MB, 5 runs, 1,000 processes, 20,000
messages in one process. Figures of 1 are medians of --repeat runs. Fails when smtpsend's
peak memory passes 32 MB or a send fails.
"""
import argparse
import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

PEAK_LIMIT_MB = 32
SMALL_BYTES = 2048
SENDER, RECIPIENT = "bench@example.org", "sink@example.org"
HEADERS = f"From: {SENDER}\r\nTo: {RECIPIENT}\r\nSubject: bench\r\n"


def encoded_message(path, out):
    """The message curl and msmtp send: headers and the file base64 in 76-character CRLF lines."""
    with open(path, "rb") as source, open(out, "wb") as target:
        target.write((HEADERS + "Mime-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n").encode())
        while block := source.read(57 * 20000):
            encoded = base64.b64encode(block)
            target.write(b"".join(encoded[i:i + 76] + b"\r\n" for i in range(0, len(encoded), 76)))


def curl_argv(port, path):
    return ["curl", "-s", "--url", f"smtp://127.0.0.1:{port}/bench", "--mail-from", SENDER, "--mail-rcpt", RECIPIENT,
            "--upload-file", path]


def msmtp_argv(port):
    return ["msmtp", "--file=/dev/null", "--host=127.0.0.1", f"--port={port}", "--tls=off", "--auth=off",
            "--domain=localhost", f"--from={SENDER}", RECIPIENT]


def missing(command):
    return None if common.installed(command) else "not installed"


class Bench:
    def __init__(self, build, sink):
        self.build, self.sink, self.failed = build, sink, []

    def run(self, label, work):
        """Runs work() between two sink readings; returns (work's result, the sink's idle)."""
        self.sink.interval()
        result = work()
        idle = self.sink.interval()["idle"]
        if result is None:
            self.failed.append(label)
        return result, idle

    def median_measure(self, label, argv, repeat, stdin=None):
        def work():
            runs = [common.measure(argv, stdin=stdin) for _ in range(repeat)]
            if any(code != 0 for code, *_ in runs):
                return None
            return tuple(common.median(column) for column in list(zip(*runs))[1:])
        return self.run(label, work)

    def large(self, sizes, repeat, folder):
        smtpsend = os.path.join(self.build, "smtpsend")
        ok = True
        for mb in sizes:
            path = os.path.join(folder, f"attachment-{mb}MB.dat")
            with open(path, "wb") as f:
                for _ in range(mb):
                    f.write(os.urandom(1 << 20))
            message = path + ".eml"
            encoded_message(path, message)
            table = common.Table(f"1. one {mb} MB attachment, client CPU per MB (median of {repeat})", "CPU ms/MB",
                                 higher_is_better=False)
            attach = [smtpsend, "--server", "127.0.0.1", "--port", str(self.sink.port), "--from", SENDER, "--to",
                      RECIPIENT, "--attach", path, "--timeout", "3600"]
            rows = [("smtpsend base64", attach, None, None),
                    ("smtpsend x-uuencode", [*attach, "--uuencode"], None, None),
                    ("curl, pre-encoded base64", curl_argv(self.sink.port, message), None, missing("curl")),
                    ("msmtp, pre-encoded base64 (standard input)", msmtp_argv(self.sink.port), message,
                     missing("msmtp"))]
            for name, argv, stdin, absent in rows:
                if absent:
                    table.row(name, None, note=absent)
                    continue
                figures, idle = self.median_measure(name, argv, repeat, stdin)
                if figures is None:
                    table.row(name, None, note="failed")
                    continue
                wall, cpu, peak = figures
                table.row(name, cpu * 1000 / mb, idle,
                          f"wall {wall:6.2f} s, {mb / wall:6.0f} MB/s, peak {peak:5.1f} MB")
                if name.startswith("smtpsend"):
                    ok = ok and peak < PEAK_LIMIT_MB
                common.flush()
            os.remove(message)
            os.remove(path)
        return ok

    def per_process(self, count, folder):
        text = ("x" * 62 + "\r\n") * (SMALL_BYTES // 64)
        path = os.path.join(folder, "small.txt")
        message = os.path.join(folder, "small.eml")
        with open(path, "w") as f:
            f.write(text)
        with open(message, "w") as f:
            f.write(HEADERS + "\r\n" + text)
        smtpsend = [os.path.join(self.build, "smtpsend"), "--server", "127.0.0.1", "--port", str(self.sink.port),
                    "--from", SENDER, "--to", RECIPIENT, "--text-file", path]
        table = common.Table(f"2. 2 KB messages, one process per message, fresh connections ({count} each)",
                             "messages/s", higher_is_better=True)
        for name, argv, stdin, absent in (("smtpsend", smtpsend, None, None),
                                          ("curl", curl_argv(self.sink.port, message), None, missing("curl")),
                                          ("msmtp", msmtp_argv(self.sink.port), message, missing("msmtp"))):
            if absent:
                table.row(name, None, note=absent)
                continue

            def work():
                start = time.monotonic()
                for _ in range(count):
                    with open(stdin or os.devnull, "rb") as source:
                        if common.run(argv, stdin=source, stdout=subprocess.DEVNULL).returncode != 0:
                            return None
                return time.monotonic() - start
            wall, idle = self.run(name, work)
            if wall is None:
                table.row(name, None, note="failed")
            else:
                table.row(name, count / wall, idle, f"{wall:6.2f} s")
            common.flush()

    def python_clients(self, client, count, *options):
        result = common.run([common.PYTHON, os.path.join(common.HERE, "py_clients.py"), client, "--port",
                             str(self.sink.port), "--count", str(count), "--bytes", str(SMALL_BYTES), *options],
                            capture_output=True, text=True)
        if result.returncode != 0:
            return None
        fields = dict(item.split("=") for item in result.stdout.split()[1:])
        return float(fields["wall"]), float(fields["cpu"])

    def timed(self, argv):
        code, wall, cpu, _ = common.measure(argv)
        return (wall, cpu) if code == 0 else None

    def in_process(self, count, folder):
        load_bench = [os.path.join(self.build, "load_bench"), "--port", str(self.sink.port), "--controls", str(count),
                      "--text-bytes", str(SMALL_BYTES)]
        aio = None if common.has_module("aiosmtplib") else "not installed"
        fresh = [("load_bench, one control, one message after another", lambda: self.timed([*load_bench, "--sequential"]),
                  None),
                 ("load_bench, one control per message, all at once", lambda: self.timed(load_bench), None),
                 ("Python smtplib, one after another", lambda: self.python_clients("smtplib", count), None),
                 ("aiosmtplib, one after another", lambda: self.python_clients("aiosmtplib", count), aio),
                 ("aiosmtplib, 200 at once", lambda: self.python_clients("aiosmtplib", count, "--concurrency", "200"),
                  aio)]
        addresses = os.path.join(folder, "addresses.txt")
        with open(addresses, "w") as f:
            f.write("".join(f"rcpt{i}@example.org\n" for i in range(count)))
        text = os.path.join(folder, "small.txt")
        kept = [("smtpsend --each-to (one process, whole run)",
                 lambda: self.timed([os.path.join(self.build, "smtpsend"), "--server", "127.0.0.1", "--port",
                                     str(self.sink.port), "--from", SENDER, "--each-to", addresses, "--ehlo",
                                     "--text-file", text]), None),
                ("Python smtplib, one connection reused", lambda: self.python_clients("smtplib", count, "--kept"), None),
                ("aiosmtplib, one connection reused", lambda: self.python_clients("aiosmtplib", count, "--kept"), aio)]
        for title, rows in ((f"3. 2 KB messages in one process, fresh connections ({count})", fresh),
                            (f"3. 2 KB messages in one process, one kept connection ({count})", kept)):
            table = common.Table(title, "msgs/CPU-s", higher_is_better=True)
            for name, work, absent in rows:
                if absent:
                    table.row(name, None, note=absent)
                    continue
                figures, idle = self.run(name, work)
                if figures is None:
                    table.row(name, None, note="failed")
                    continue
                wall, cpu = figures
                table.row(name, count / cpu, idle, f"{count / wall:7.0f} messages/s wall, CPU {cpu:5.2f} s")
                common.flush()

    def load(self, controls):
        table = common.Table(f"4. {controls} controls × 64 KB in one loop (load_bench)", "messages/s",
                             higher_is_better=True)
        for name, mode in (("load_bench, all at once", []), ("load_bench, one after another", ["--sequential"])):
            def work():
                result = common.run([os.path.join(self.build, "load_bench"), "--port", str(self.sink.port),
                                     "--controls", str(controls), "--kb", "64", *mode], capture_output=True, text=True)
                return result.stdout.strip() if result.returncode == 0 else None
            line, idle = self.run(name, work)
            if line is None:
                table.row(name, None, note="failed")
                continue
            rate = float(line.split(" messages/s")[0].rsplit(", ", 1)[1])
            table.row(name, rate, idle, ", ".join(line.split(", ")[2:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--sizes", type=int, nargs="*")
    parser.add_argument("--repeat", type=int)
    parser.add_argument("--small", type=int)
    parser.add_argument("--in-process", type=int)
    parser.add_argument("--controls", type=int, default=3000)
    parser.add_argument("--sink-threads", type=int, default=2)
    args = parser.parse_args()
    sizes = args.sizes if args.sizes is not None else [10, 100, 1000] if args.long else [10, 100]
    repeat = args.repeat or (5 if args.long else 3)
    small = args.small or (1000 if args.long else 200)
    in_process = args.in_process or (20000 if args.long else 2000)
    print(f"machine: {common.machine()}; sink: bench_sink, {args.sink_threads} loop threads")
    sink = common.Sink(args.build, args.sink_threads)
    bench = Bench(args.build, sink)
    try:
        with tempfile.TemporaryDirectory() as folder:
            ok = bench.large(sizes, repeat, folder)
            bench.per_process(small, folder)
            bench.in_process(in_process, folder)
        bench.load(args.controls)
    finally:
        sink.close()
    if not ok:
        print(f"peak memory of smtpsend passed {PEAK_LIMIT_MB} MB")
    if bench.failed:
        print(f"failed: {', '.join(bench.failed)}")
    sys.exit(0 if ok and not bench.failed else 1)


if __name__ == "__main__":
    main()
