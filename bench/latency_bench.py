#!/usr/bin/python3
"""Round trips and kept connections over a delayed path: bench_sink behind delay_proxy.py,
10 ms each way by default (RTT 20 ms), all on 127.0.0.1.

a) One message with 5 recipients: smtpsend without --ehlo (HELO, always lock-step) against
   smtpsend --ehlo (the sink offers PIPELINING). Method: the proxy stamps the client's
   connect and its close; from that time one RTT is taken off for the connect and the
   greeting (the proxy opens the path one delay after the connect, the greeting comes back
   one delay later), and the rest divided by the RTT is the round trips after the greeting.
   A calibration row does a known count (3 NOOPs and QUIT, lock-step, over a raw socket),
   so what the proxy and the processes add beyond the RTTs is seen. The lock-step dialogue
   needs 10 (HELO, MAIL, 5 RCPT, DATA, the data, QUIT), the pipelined one 4 (EHLO; MAIL, the
   RCPTs and DATA in one batch; the data; QUIT). Target: pipelined at most 5.
b) 100 small messages (2 KB) over STARTTLS and AUTH PLAIN: one smtpsend process and a fresh
   connection per message, against smtpsend --each-to (one connection kept, each message's
   MAIL, RCPT and DATA sent with the previous one's end of data); beside them Python smtplib
   and aiosmtplib (one connection reused, lock-step), curl and msmtp (one process per message).
   Messages/s and wall time per row, and how far the kept row is ahead of each. Targets: kept
   at least 8x fresh connections; the kept row ahead of every peer. A peer that is not
   installed has a row saying so.
c) The client's write batches (what it sends before the server's next bytes reach it, as the
   proxy counts them) for 20 small messages over one kept STARTTLS + AUTH PLAIN connection
   (smtpsend --each-to). Target: at most 26. It runs between (a) and (b).

c) 20 small messages over one STARTTLS + AUTH connection (smtpsend --each-to): the
   client's write batches, its writes to the socket (counted with strace). Target: ≤ 26.

Usage: bench/latency_bench.py BUILD_DIR [--delay-ms 10] [--long]
The default run takes under a minute: (a) 3 runs each (median), (b) 100 messages for the
control's rows and for smtplib and aiosmtplib, 30 for curl and msmtp (one process each,
each alike). --long: (a) 10 runs, (b) 100 messages for every row, the median of 3 runs.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

SENDER = "bench@example.org"
RECIPIENTS = [f"rcpt{i}@example.org" for i in range(5)]
SMALL_BYTES = 2048
WRITE_BATCH_MESSAGES, WRITE_BATCH_TARGET = 20, 26


def raw_lock_step(port):
    """The calibration client: greeting, then 3 NOOPs and QUIT, each awaiting its reply."""
    with socket.create_connection(("127.0.0.1", port)) as sock:
        stream = sock.makefile("rb")
        stream.readline()
        for command in (b"NOOP\r\n", b"NOOP\r\n", b"NOOP\r\n", b"QUIT\r\n"):
            sock.sendall(command)
            stream.readline()


def round_trips(proxy, rtt, runs, send):
    seconds = []
    for _ in range(runs):
        send()
        seconds.append(proxy.connection_seconds())
    wall = common.median(seconds)
    return wall, (wall - rtt) / rtt


def part_a(build, sink, proxy, rtt, runs):
    smtpsend = os.path.join(build, "smtpsend")
    one = [smtpsend, "--server", "127.0.0.1", "--port", str(proxy.port), "--from", SENDER, "--to", RECIPIENTS[0],
           "--cc", ";".join(RECIPIENTS[1:]), "--text", "five recipients"]
    rows = [("calibration: raw socket, 3 NOOP + QUIT lock-step", 4, lambda: raw_lock_step(proxy.port)),
            ("smtpsend, HELO (lock-step)", 10, lambda: common.run(one, stdout=subprocess.DEVNULL, check=True)),
            ("smtpsend --ehlo (PIPELINING)", 4,
             lambda: common.run([*one, "--ehlo"], stdout=subprocess.DEVNULL, check=True))]
    print(f"\na) one message, 5 recipients, RTT {rtt * 1000:.0f} ms, median of {runs} runs")
    print(f"  {'client':<60} {'connect→end ms':>14} {'round trips after greeting':>27} {'dialogue needs':>15}")
    figures = {}
    for name, needed, send in rows:
        sink.interval()
        wall, trips = round_trips(proxy, rtt, runs, send)
        idle = sink.interval()["idle"]
        figures[name] = trips
        print(f"  {name:<60} {wall * 1000:14.1f} {trips:27.2f} {needed:15d}   sink idle {idle:.2f}")
    pipelined = figures["smtpsend --ehlo (PIPELINING)"]
    lock_step = figures["smtpsend, HELO (lock-step)"]
    print(f"  pipelined / lock-step: {pipelined / lock_step:.2f}; "
          f"target pipelined ≤ 5 round trips: {'met' if pipelined <= 5 else 'MISSED'} ({pipelined:.2f})")


def socket_writes(argv, env):
    """The writes argv makes to its TCP sockets (write, writev, sendto, sendmsg), counted by
    strace; None when strace is missing or argv failed."""
    if not common.installed("strace"):
        return None
    with tempfile.NamedTemporaryFile("r") as trace:
        result = common.run(["strace", "-f", "-qq", "-e", "trace=socket,write,writev,sendto,sendmsg", "-o", trace.name,
                             *argv], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            return None
        sockets, opening, writes = set(), set(), 0
        for line in trace:
            pid, _, call = line.partition(" ")
            call = call.strip()
            if call.startswith(("socket(AF_INET,", "socket(AF_INET6,")):
                if "<unfinished" in call:
                    opening.add(pid)
                elif " = " in call:
                    sockets.add(call.rsplit(" = ", 1)[1].split()[0])
            elif call.startswith("<... socket resumed>") and pid in opening:
                opening.discard(pid)
                sockets.add(call.rsplit(" = ", 1)[1].split()[0])
            elif call.split("(", 1)[0] in ("write", "writev", "sendto", "sendmsg"):
                writes += call.split("(", 1)[1].split(",", 1)[0] in sockets
        return writes


class SmallMessages:
    """The 2 KB message of (b) and (c) in folder, and smtpsend's runs of it over STARTTLS and
    AUTH PLAIN through the proxy: fresh (one process and connection per message) and kept
    (--each-to, one connection)."""

    def __init__(self, build, proxy, folder):
        self.smtpsend, self.folder = os.path.join(build, "smtpsend"), folder
        self.text = os.path.join(folder, "small.txt")
        self.eml = os.path.join(folder, "small.eml")
        body = ("x" * 62 + "\r\n") * (SMALL_BYTES // 64)
        with open(self.text, "w") as f:
            f.write(body)
        with open(self.eml, "w") as f:
            f.write(f"From: {SENDER}\r\nTo: {RECIPIENTS[0]}\r\nSubject: small\r\n\r\n" + body)
        self.env = dict(os.environ, SMTPSEND_PASSWORD="p")
        self.port = str(proxy.port)
        self.tls = ["--server", "127.0.0.1", "--port", self.port, "--starttls", "--insecure", "--user", "u", "--from",
                    SENDER, "--text-file", self.text]

    def kept_argv(self, n):
        subset = os.path.join(self.folder, f"addresses-{n}.txt")
        with open(subset, "w") as f:
            f.write("".join(f"rcpt{i}@example.org\n" for i in range(n)))
        return [self.smtpsend, *self.tls, "--each-to", subset]

    def fresh(self, n):
        """Wall seconds of n messages, one process each; None if one failed."""
        return per_process(lambda i: [self.smtpsend, *self.tls, "--to", f"rcpt{i}@example.org"], n, env=self.env)

    def kept(self, n):
        """Wall seconds of n messages over one kept connection; None if the run failed."""
        start = time.monotonic()
        code, *_ = common.measure(self.kept_argv(n), env=self.env)
        return time.monotonic() - start if code == 0 else None

    def write_batches(self, n):
        return socket_writes(self.kept_argv(n), self.env)


def per_process(argv_for, count, env=None, stdin=None):
    """Runs one process per message; returns the wall seconds of all, or None if one failed."""
    start = time.monotonic()
    for i in range(count):
        code, *_ = common.measure(argv_for(i), env=env, stdin=stdin)
        if code != 0:
            return None
    return time.monotonic() - start


def python_client(client, port, count):
    result = common.run([common.PYTHON, os.path.join(common.HERE, "py_clients.py"), client, "--port", str(port),
                         "--count", str(count), "--bytes", str(SMALL_BYTES), "--kept", "--starttls"],
                        capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return float(result.stdout.split("wall=")[1])


def small_text(folder):
    text = os.path.join(folder, "small.txt")
    with open(text, "w") as f:
        f.write(("x" * 62 + "\r\n") * (SMALL_BYTES // 64))
    return text


def starttls_options(port, text):
    return ["--server", "127.0.0.1", "--port", str(port), "--starttls", "--insecure", "--user", "u", "--from",
            SENDER, "--text-file", text]


def addresses_file(folder, count):
    path = os.path.join(folder, f"addresses-{count}.txt")
    with open(path, "w") as f:
        f.write("".join(f"rcpt{i}@example.org\n" for i in range(count)))
    return path


def part_b(build, sink, proxy, folder, rtt, count, peer_count, repeat):
    small = SmallMessages(build, proxy, folder)
    port, eml = small.port, small.eml

    def curl(n):
        return per_process(lambda i: ["curl", "-s", "--ssl-reqd", "-k", f"smtp://127.0.0.1:{port}", "--mail-from",
                                      SENDER, "--mail-rcpt", f"rcpt{i}@example.org", "-T", eml, "-u", "u:p"], n)

    def msmtp(n):
        return per_process(lambda i: ["msmtp", "--file=/dev/null", "--host=127.0.0.1", f"--port={port}", "--tls=on",
                                      "--tls-starttls=on", "--tls-certcheck=off", "--auth=plain", "--user=u",
                                      "--passwordeval=echo p", "--domain=localhost", f"--from={SENDER}",
                                      f"rcpt{i}@example.org"], n, stdin=eml)

    rows = [("smtpsend --each-to: one kept connection", count, small.kept, None),
            ("smtpsend: one process, fresh connection per message", count, small.fresh, None),
            ("Python smtplib: one connection reused", count, lambda n: python_client("smtplib", port, n), None),
            ("aiosmtplib: one connection reused", count, lambda n: python_client("aiosmtplib", port, n),
             None if common.has_module("aiosmtplib") else "not installed"),
            ("curl: one process per message", peer_count, curl, None if common.installed("curl") else "not installed"),
            ("msmtp: one process per message", peer_count, msmtp,
             None if common.installed("msmtp") else "not installed")]
    table = common.Table(f"b) 2 KB messages over STARTTLS + AUTH PLAIN, RTT {rtt * 1000:.0f} ms"
                         f"{f', median of {repeat} runs' if repeat > 1 else ''}", "messages/s", higher_is_better=True)
    rates = {}
    for name, n, run, missing in rows:
        if missing:
            table.row(name, None, note=missing)
            continue
        sink.interval()
        walls = [run(n) for _ in range(repeat)]
        figures = sink.interval()
        if any(w is None for w in walls):
            table.row(name, None, note="failed")
            continue
        wall = common.median(walls)
        rates[name] = table.row(f"{name} ({n})", n / wall, idle=figures["idle"],
                                note=f"{wall:6.2f} s, {wall / n * 1000:6.1f} ms/message")
        common.flush()
    kept, fresh = rates.get(rows[0][0]), rates.get(rows[1][0])
    if kept and fresh:
        print(f"  target kept ≥ 8× fresh connections: {'met' if kept / fresh >= 8 else 'MISSED'} ({kept / fresh:.2f}×)")
    peers = {name: rate for name, rate in rates.items() if name not in (rows[0][0], rows[1][0])}
    if kept and peers:
        behind = [name for name, rate in peers.items() if rate >= kept]
        print(f"  target kept ahead of every peer measured: {'met' if not behind else 'MISSED: ' + ', '.join(behind)}")


def part_c(small, rtt, count):
    batches = small.write_batches(count)
    print(f"\nc) {count} × 2 KB over one STARTTLS + AUTH PLAIN connection (--each-to), RTT {rtt * 1000:.0f} ms")
    if batches is None:
        print("  client write batches: not counted (strace missing, or the run failed)")
        return
    print(f"  client write batches: {batches}; target ≤ {WRITE_BATCH_TARGET}: "
          f"{'met' if batches <= WRITE_BATCH_TARGET else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--delay-ms", type=float, default=10)
    parser.add_argument("--long", action="store_true")
    args = parser.parse_args()
    rtt = 2 * args.delay_ms / 1000
    print(f"machine: {common.machine()}")
    sink = common.Sink(args.build)
    try:
        proxy = common.Proxy(sink.port, args.delay_ms)
    except BaseException:
        sink.close()
        raise
    try:
        part_a(args.build, sink, proxy, rtt, 10 if args.long else 3)
        with tempfile.TemporaryDirectory() as folder:
            part_b(args.build, sink, proxy, folder, rtt, 100, 100 if args.long else 30, 3 if args.long else 1)
            part_c(SmallMessages(args.build, proxy, folder), rtt, WRITE_BATCH_MESSAGES)
    finally:
        proxy.close()
        sink.close()


if __name__ == "__main__":
    main()
