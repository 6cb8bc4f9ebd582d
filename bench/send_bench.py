#!/usr/bin/python3
"""Whole-send benchmarks against Postfix's smtp-sink on 127.0.0.1.

1. One attachment of each size (MB), base64 and x-uuencode, sent by smtpsend: client CPU
   per MB (user + system), wall time, throughput and peak memory of the smtpsend process;
   beside it curl sending the same size already encoded (when curl is installed).
2. Small messages (2 KB), each over a fresh connection: one smtpsend process per message
   against one curl process per message; and in one process, bench/load_bench (one control
   sending one message after another, and one control per message, all at once) against
   Python smtplib (which can only send one after another).
3. Many controls in one loop (bench/load_bench): N at once and N one after another.

Usage: bench/send_bench.py BUILD_DIR [--sizes 10 100 1000] [--repeat 5] [--small 200]
                                     [--controls 3000]
Figures are medians of --repeat runs. Fails when smtpsend's peak memory passes 32 MB.
"""
import argparse
import base64
import os
import shutil
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PEAK_LIMIT_MB = 32
SMALL_BYTES = 2048


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sink:
    def __init__(self):
        self.port = free_port()
        user = ["-u", "postfix"] if os.geteuid() == 0 else []
        self.process = subprocess.Popen(["/usr/sbin/smtp-sink", *user, "-m", "5000", f"127.0.0.1:{self.port}", "5000"])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("smtp-sink did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def measure(argv):
    """Runs argv under GNU time (a fork of this Python process would count its memory);
    returns (exit code, wall seconds, CPU seconds, peak resident MB)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", *argv], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    wall, user, system, peak_kb = result.stderr.strip().splitlines()[-1].split()
    return result.returncode, float(wall), float(user) + float(system), int(peak_kb) / 1024


def median_run(argv, repeat):
    runs = [measure(argv) for _ in range(repeat)]
    if any(code != 0 for code, *_ in runs):
        raise SystemExit(f"failed: {' '.join(argv)}")
    return tuple(statistics.median(column) for column in list(zip(*runs))[1:])


def encoded_message(path, out):
    """The message curl sends: headers and the file base64 in 76-character CRLF lines."""
    with open(path, "rb") as source, open(out, "wb") as target:
        target.write(b"From: bench@example.org\r\nTo: sink@example.org\r\nSubject: bench\r\nMime-Version: 1.0\r\n"
                     b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n")
        while block := source.read(57 * 20000):
            encoded = base64.b64encode(block)
            target.write(b"".join(encoded[i:i + 76] + b"\r\n" for i in range(0, len(encoded), 76)))


def curl_argv(port, path):
    return ["curl", "-s", "--url", f"smtp://127.0.0.1:{port}/bench", "--mail-from", "bench@example.org",
            "--mail-rcpt", "sink@example.org", "--upload-file", path]


def large(build, sink, sizes, repeat, folder):
    smtpsend = os.path.join(build, "smtpsend")
    curl = shutil.which("curl")
    print(f"{'attachment':>12} {'client':>18} {'CPU ms/MB':>10} {'wall s':>8} {'MB/s':>8} {'peak MB':>8}")
    ok = True
    for mb in sizes:
        path = os.path.join(folder, f"attachment-{mb}MB.dat")
        with open(path, "wb") as f:
            for _ in range(mb):
                f.write(os.urandom(1 << 20))
        for label, extra in (("smtpsend base64", []), ("smtpsend uuencode", ["--uuencode"])):
            wall, cpu, peak = median_run([smtpsend, "--server", "127.0.0.1", "--port", str(sink.port), "--from",
                                          "bench@example.org", "--to", "sink@example.org", "--attach", path,
                                          "--timeout", "3600", *extra], repeat)
            print(f"{mb:>10}MB {label:>18} {cpu * 1000 / mb:>10.2f} {wall:>8.2f} {mb / wall:>8.0f} {peak:>8.1f}")
            ok = ok and peak < PEAK_LIMIT_MB
        if curl:
            message = path + ".eml"
            encoded_message(path, message)
            wall, cpu, peak = median_run(curl_argv(sink.port, message), repeat)
            print(f"{mb:>10}MB {'curl pre-encoded':>18} {cpu * 1000 / mb:>10.2f} {wall:>8.2f} {mb / wall:>8.0f} {peak:>8.1f}")
            os.remove(message)
        os.remove(path)
    return ok


def rate(count, seconds):
    return f"{count / seconds:8.0f} messages/s"


def small(build, sink, count, folder):
    text = ("x" * 62 + "\r\n") * (SMALL_BYTES // 64)
    path = os.path.join(folder, "small.txt")
    with open(path, "w") as f:
        f.write(text)
    smtpsend = os.path.join(build, "smtpsend")
    start = time.monotonic()
    for _ in range(count):
        subprocess.run([smtpsend, "--server", "127.0.0.1", "--port", str(sink.port), "--from", "bench@example.org",
                        "--to", "sink@example.org", "--text-file", path], stdout=subprocess.DEVNULL, check=True)
    print(f"2 KB, one smtpsend process per message:   {rate(count, time.monotonic() - start)}")
    if shutil.which("curl"):
        message = os.path.join(folder, "small.eml")
        with open(message, "w") as f:
            f.write("From: bench@example.org\r\nTo: sink@example.org\r\nSubject: small\r\n\r\n" + text)
        start = time.monotonic()
        for _ in range(count):
            subprocess.run(curl_argv(sink.port, message), stdout=subprocess.DEVNULL, check=True)
        print(f"2 KB, one curl process per message:       {rate(count, time.monotonic() - start)}")
    in_process = count * 10
    for label, mode in (("one control, one after another", ["--sequential"]), ("one control each, at once", [])):
        result = subprocess.run([os.path.join(build, "load_bench"), "--port", str(sink.port), "--controls",
                                 str(in_process), "--text-bytes", str(SMALL_BYTES), *mode],
                                capture_output=True, text=True, check=True)
        print(f"2 KB in one process, {label}: {result.stdout.split(', ')[5]}  ({result.stdout.strip()})")
    start = time.monotonic()
    for _ in range(in_process):
        with smtplib.SMTP("127.0.0.1", sink.port) as client:
            client.sendmail("bench@example.org", ["sink@example.org"],
                            "From: bench@example.org\r\nTo: sink@example.org\r\nSubject: small\r\n\r\n" + text)
    print(f"2 KB, Python smtplib in one process:      {rate(in_process, time.monotonic() - start)}")


def load(build, sink, controls):
    for mode in ([], ["--sequential"]):
        result = subprocess.run([os.path.join(build, "load_bench"), "--port", str(sink.port), "--controls",
                                 str(controls), "--kb", "64", *mode], capture_output=True, text=True)
        print(result.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sizes", type=int, nargs="*", default=[10, 100, 1000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--controls", type=int, default=3000)
    args = parser.parse_args()
    print(f"cores: {os.cpu_count()}")
    sink = Sink()
    try:
        with tempfile.TemporaryDirectory() as folder:
            ok = large(args.build, sink, args.sizes, args.repeat, folder)
            small(args.build, sink, args.small, folder)
        load(args.build, sink, args.controls)
    finally:
        sink.stop()
    if not ok:
        print(f"peak memory of smtpsend passed {PEAK_LIMIT_MB} MB")
        sys.exit(1)


if __name__ == "__main__":
    main()
