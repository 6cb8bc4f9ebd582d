#!/usr/bin/python3
"""The control against the machine's floor: what a minimal C program needs to move the same
bytes, in paired, interleaved rounds within one run (each round runs every client once, the
order reversed every other round), so that the machine's drift falls on both alike. Every
row prints the figure, the floor's, their ratio (the median of the per-round ratios) with
its [min–max] over the rounds, and the number of pairs; the closing table repeats the rows
in README's Markdown, each target marked met or MISSED by the figures printed above it.

1. One base64 attachment (400 MB; --long adds 1 GB) sent by smtpsend, against floor_send
   writing the same message bytes (captured from smtpsend once by floor_sink --capture) in
   1 MiB blocks in a lock-step session, and against curl sending the same bytes. Client CPU
   (user + system of the process), its user against its system time, wall, peak RSS.
2. load_bench --controls N --kb 64 (N 10,000) against floor_load sending N copies of the same
   pre-built message over N sockets from one epoll loop: CPU per message, system calls per
   message (perf stat, raw_syscalls:sys_enter; a run apart from the timed ones), page
   faults per message (minor faults), peak RSS.
3. Start-up: one 2 KB message per process, CPU ms of the process, smtpsend against the static
   floor_send, curl and msmtp; and smtpsend --version.
4. Kept connection, from latency_bench.py (bench_sink behind delay_proxy.py, RTT 20 ms):
   20 messages over one STARTTLS connection in client write batches, and kept (--each-to)
   against a fresh process and connection per message, in messages/s.
5. TLS: one base64 attachment (100 MB) over STARTTLS, smtpsend's client CPU against curl's
   over STARTTLS and against smtpsend's own plain send of the same message.

1 and 2 run against both sinks, bench_sink and floor_sink (code of its own); 3, 4 and 5
against bench_sink (4 and 5 need STARTTLS).

Usage: bench/floor_bench.py BUILD_DIR [--long] [--pairs N] [--mb N ...] [--controls N]
                                      [--processes N] [--kept N] [--tls-mb N] [--only 1,2,3,4,5]
Default: 400 MB, 10,000 controls, 3 pairs, 20 processes per client and round, 100 messages for
the kept rows, as latency_bench.py (two to three minutes); --long: 400 MB and 1 GB, 5 pairs. Exits 1
when a run fails (a target MISSED is a figure, not a failure).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402
import latency_bench  # noqa: E402
import send_bench  # noqa: E402

SENDER, RECIPIENT = send_bench.SENDER, send_bench.RECIPIENT
SINKS = ("bench_sink", "floor_sink")


class Failed(Exception):
    pass


def check(usage, name):
    if usage.code != 0:
        raise Failed(f"{name} exited {usage.code}")
    return usage


def paired(clients, pairs):
    """Runs each client of {name: run()} once per round, the order reversed every other round;
    returns {name: [result per round]}."""
    results = {name: [] for name in clients}
    names = list(clients)
    for round_number in range(pairs):
        for name in names if round_number % 2 == 0 else reversed(names):
            results[name].append(clients[name]())
    return results


def syscalls(argv):
    """System calls of argv and its threads (perf stat); None when perf cannot count them."""
    if not common.installed("perf"):
        return None
    with tempfile.NamedTemporaryFile("r") as out:
        result = common.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out.name, "--", *argv],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counted = re.search(r"^(\d+),,raw_syscalls:sys_enter", out.read(), re.M)
    return int(counted.group(1)) if result.returncode == 0 and counted else None


class Report:
    """The rows as they come, and the same rows in README's Markdown at the end."""

    def __init__(self):
        self.markdown = []
        print(f"  {'row':<70} {'figure':>10} {'floor':>10} {'ratio':>7} {'[min–max]':>15} {'pairs':>5}")

    def title(self, text):
        print(f"\n{text}")
        common.flush()

    def row(self, name, unit, figures, floors, floor_name, target=None, digits=2):
        """figures and floors per round; target (text, met(figure, ratio)) or None."""
        figure, floor = common.median(figures), common.median(floors)
        ratios = [f / b for f, b in zip(figures, floors) if b]
        ratio = common.median(ratios) if ratios else float("nan")
        ratio_text = f"{ratio:.2f}" if ratios else "–"  # a floor of 0 (too short to measure)
        spread = f"[{min(ratios):.2f}–{max(ratios):.2f}]" if ratios else "[–]"
        print(f"  {name + ' (' + unit + ')':<70} {figure:10.{digits}f} {floor:10.{digits}f} {ratio_text:>7} {spread:>15} "
              f"{len(figures):5d}   floor: {floor_name}")
        verdict = ""
        if target:
            verdict = f"{target[0]}: {'met' if target[1](figure, ratio) else '**MISSED**'}"
        self.markdown.append(f"| {name} | {figure:.{digits}f} {unit} | {floor:.{digits}f} ({floor_name}) | "
                             f"{ratio_text} {spread} | {len(figures)} | {verdict} |")
        common.flush()

    def single(self, name, figure, note, target=None):
        print(f"  {name:<70} {figure:>10}   {note}")
        verdict = f"{target[0]}: {'met' if target[1] else '**MISSED**'}" if target else ""
        self.markdown.append(f"| {name} | {figure} | {note} | | 1 | {verdict} |")
        common.flush()

    def close(self, header):
        print("\nREADME rows:\n")
        print(header)
        print("| what | figure | floor | ratio [min–max] | pairs | target |")
        print("|---|---|---|---|---|---|")
        for line in self.markdown:
            print(line)


def capture(build, argv_for_port, folder, name):
    """The message bytes argv sends (dot-stuffed, without the final dot), from floor_sink."""
    path = os.path.join(folder, name)
    sink = common.Sink(build, 1, "floor_sink", ["--capture", path])
    try:
        if common.run(argv_for_port(sink.port), stdout=subprocess.DEVNULL).returncode != 0:
            raise Failed(f"capturing {name}")
        if sink.interval()["messages"] != 1:
            raise Failed(f"capturing {name}: no message")
    finally:
        sink.close()
    return path


def attachment_send(build, folder, name, mb):
    """A random attachment of mb MB, smtpsend's argv that sends it (the port to follow), and
    the message bytes it sends (captured); the caller removes both files."""
    attachment = os.path.join(folder, f"{name}-{mb}MB.dat")
    with open(attachment, "wb") as f:
        for _ in range(mb):
            f.write(os.urandom(1 << 20))
    smtpsend = [os.path.join(build, "smtpsend"), "--from", SENDER, "--to", RECIPIENT, "--attach", attachment,
                "--timeout", "3600", "--server", "127.0.0.1", "--port"]
    return attachment, smtpsend, capture(build, lambda port: [*smtpsend, str(port)], folder, f"{name}-{mb}MB.eml")


def whole_send(build, report, folder, mb, pairs):
    attachment, smtpsend, message = attachment_send(build, folder, "attachment", mb)
    for sink_name in SINKS:
        sink = common.Sink(build, 2, sink_name)
        try:
            port = str(sink.port)
            clients = {"smtpsend": lambda: check(common.measure_usage([*smtpsend, port]), "smtpsend"),
                       "floor": lambda: check(common.measure_usage([os.path.join(build, "floor_send"), "--port", port,
                                                                    "--message", message]), "floor_send")}
            if common.installed("curl"):
                clients["curl"] = lambda: check(common.measure_usage(send_bench.curl_argv(sink.port, message)), "curl")
            report.title(f"1. one {mb} MB attachment, base64, to {sink_name} ({os.path.getsize(message) >> 20} MB "
                         "on the wire)")
            runs = paired(clients, pairs)
            cpu = {name: [u.user + u.system for u in usages] for name, usages in runs.items()}
            what = f"{mb} MB base64 to {sink_name}"
            report.row(f"{what}: client CPU", "s", cpu["smtpsend"], cpu["floor"], "floor_send",
                       ("≤ 1.5× floor", lambda f, r: r <= 1.5), digits=3)
            report.row(f"{what}: smtpsend user against its system time", "s",
                       [u.user for u in runs["smtpsend"]], [u.system for u in runs["smtpsend"]], "its system time",
                       ("user ≤ half the kernel's", lambda f, r: r <= 0.5), digits=3)
            if "curl" in cpu:
                report.row(f"{what}: client CPU against curl", "s", cpu["smtpsend"], cpu["curl"], "curl", digits=3)
            report.row(f"{what}: wall", "s", [u.wall for u in runs["smtpsend"]], [u.wall for u in runs["floor"]],
                       "floor_send", digits=3)
            report.row(f"{what}: peak RSS", "MB", [u.peak_mb for u in runs["smtpsend"]],
                       [u.peak_mb for u in runs["floor"]], "floor_send", ("≤ 8 MB", lambda f, r: f <= 8), digits=1)
        finally:
            sink.close()
    os.remove(message)
    os.remove(attachment)


def many_controls(build, report, folder, controls, pairs):
    load_bench = [os.path.join(build, "load_bench"), "--controls", str(controls), "--kb", "64", "--port"]
    message = capture(build, lambda port: [os.path.join(build, "load_bench"), "--controls", "1", "--kb", "64", "--port",
                                           str(port)], folder, "load-64KB.eml")
    for sink_name in SINKS:
        sink = common.Sink(build, 4, sink_name)
        try:
            port = str(sink.port)
            floor = [os.path.join(build, "floor_load"), "--count", str(controls), "--message", message, "--port", port]
            report.title(f"2. {controls} controls × 64 KB in one loop, to {sink_name}")
            runs = paired({"load_bench": lambda: check(common.measure_usage([*load_bench, port]), "load_bench"),
                           "floor": lambda: check(common.measure_usage(floor), "floor_load")}, pairs)
            what = f"{controls} × 64 KB to {sink_name}"
            per = 1000 / controls
            report.row(f"{what}: CPU per message", "ms", [(u.user + u.system) * per for u in runs["load_bench"]],
                       [(u.user + u.system) * per for u in runs["floor"]], "floor_load",
                       ("≤ 1.3× floor", lambda f, r: r <= 1.3), digits=3)
            report.row(f"{what}: page faults per message", "faults",
                       [u.minor_faults / controls for u in runs["load_bench"]],
                       [u.minor_faults / controls for u in runs["floor"]], "floor_load", ("≤ 1", lambda f, r: f <= 1))
            report.row(f"{what}: peak RSS", "MB", [u.peak_mb for u in runs["load_bench"]],
                       [u.peak_mb for u in runs["floor"]], "floor_load", ("≤ 250 MB", lambda f, r: f <= 250), digits=1)
            counted = (syscalls([*load_bench, port]), syscalls(floor))
            if None in counted:
                report.single(f"{what}: system calls per message", "–", "not counted (perf stat failed or missing)")
            else:
                report.row(f"{what}: system calls per message", "calls", [counted[0] / controls],
                           [counted[1] / controls], "floor_load", ("≤ 25", lambda f, r: f <= 25), digits=1)
        finally:
            sink.close()
    os.remove(message)


def start_up(build, report, folder, processes, pairs):
    text = os.path.join(folder, "small.txt")
    with open(text, "w") as f:
        f.write(("x" * 62 + "\r\n") * (send_bench.SMALL_BYTES // 64))
    smtpsend = [os.path.join(build, "smtpsend"), "--from", SENDER, "--to", RECIPIENT, "--text-file", text, "--server",
                "127.0.0.1", "--port"]
    message = capture(build, lambda port: [*smtpsend, str(port)], folder, "small.eml")
    sink = common.Sink(build, 2)
    try:
        port = str(sink.port)

        def cpu_ms(argv, stdin=None):
            """The median CPU ms of `processes` runs of argv (the process's own, without GNU time)."""
            return lambda: common.median([cpu_of(argv, stdin) for _ in range(processes)])

        clients = {"smtpsend": cpu_ms([*smtpsend, port]),
                   "smtpsend --version": cpu_ms([os.path.join(build, "smtpsend"), "--version"]),
                   "floor": cpu_ms([os.path.join(build, "floor_send"), "--port", port, "--message", message])}
        if common.installed("curl"):
            clients["curl"] = cpu_ms(send_bench.curl_argv(sink.port, message))
        if common.installed("msmtp"):
            clients["msmtp"] = cpu_ms(send_bench.msmtp_argv(sink.port), message)
        report.title(f"3. start-up: one 2 KB message per process, CPU of the process (median of {processes} per round)")
        runs = paired(clients, pairs)
        report.row("2 KB message, one process: smtpsend CPU", "ms", runs["smtpsend"], runs["floor"],
                   "static floor_send", ("≤ 1.5 ms", lambda f, r: f <= 1.5))
        report.row("smtpsend --version CPU", "ms", runs["smtpsend --version"], runs["floor"], "static floor_send")
        for peer in ("curl", "msmtp"):
            if peer in runs:
                report.row(f"2 KB message, one process: smtpsend CPU against {peer}", "ms", runs["smtpsend"],
                           runs[peer], peer)
    finally:
        sink.close()


def tls_send(build, report, folder, mb, pairs):
    """One base64 attachment over STARTTLS to bench_sink: smtpsend against curl over STARTTLS
    and against smtpsend's own plain send of the same message."""
    attachment, plain, message = attachment_send(build, folder, "tls", mb)
    sink = common.Sink(build, 2)
    try:
        port = str(sink.port)
        clients = {"tls": lambda: check(common.measure_usage([*plain, port, "--starttls", "--insecure"]), "smtpsend"),
                   "plain": lambda: check(common.measure_usage([*plain, port]), "smtpsend")}
        if common.installed("curl"):
            clients["curl"] = lambda: check(common.measure_usage(
                [*send_bench.curl_argv(sink.port, message), "--ssl-reqd", "--insecure"]), "curl")
        report.title(f"5. one {mb} MB attachment over STARTTLS to bench_sink")
        runs = paired(clients, pairs)
        cpu = {name: [u.user + u.system for u in usages] for name, usages in runs.items()}
        what = f"{mb} MB base64 over STARTTLS"
        if "curl" in cpu:
            report.row(f"{what}: client CPU against curl over STARTTLS", "s", cpu["tls"], cpu["curl"], "curl",
                       ("≤ 0.75 of curl", lambda f, r: r <= 0.75), digits=3)
        report.row(f"{what}: client CPU against the plain send", "s", cpu["tls"], cpu["plain"], "plain smtpsend",
                   ("≤ 1.4× plain", lambda f, r: r <= 1.4), digits=3)
    finally:
        sink.close()
    os.remove(message)
    os.remove(attachment)


def cpu_of(argv, stdin=None):
    usage = check(common.measure_usage(argv, stdin=stdin, peak=False), argv[0])
    return (usage.user + usage.system) * 1000


def kept_connection(build, report, folder, count, pairs):
    sink = common.Sink(build)
    try:
        proxy = common.Proxy(sink.port, 10)
    except BaseException:
        sink.close()
        raise
    try:
        small = latency_bench.SmallMessages(build, proxy, folder)
        report.title("4. kept connection over STARTTLS + AUTH, RTT 20 ms (latency_bench.py)")
        batches = small.write_batches(latency_bench.WRITE_BATCH_MESSAGES)
        name = f"{latency_bench.WRITE_BATCH_MESSAGES} messages over one STARTTLS connection: client write batches"
        if batches is None:
            report.single(name, "–", "not counted (strace missing, or the run failed)")
        else:
            report.single(name, str(batches), "socket writes (strace)",
                          (f"≤ {latency_bench.WRITE_BATCH_TARGET}", batches <= latency_bench.WRITE_BATCH_TARGET))

        def rate(run):
            def measured():
                wall = run(count)
                if wall is None:
                    raise Failed("a kept or fresh run failed")
                return count / wall
            return measured
        runs = paired({"kept": rate(small.kept), "fresh": rate(small.fresh)}, pairs)
        report.row(f"{count} × 2 KB, kept connection (--each-to) against fresh processes", "msgs/s", runs["kept"],
                   runs["fresh"], "fresh", ("kept ≥ 8× fresh", lambda f, r: r >= 8))
    finally:
        proxy.close()
        sink.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--pairs", type=int)
    parser.add_argument("--mb", type=int, nargs="*")
    parser.add_argument("--controls", type=int, default=10000)
    parser.add_argument("--processes", type=int, default=20)
    parser.add_argument("--kept", type=int)
    parser.add_argument("--tls-mb", type=int, default=100)
    parser.add_argument("--only", default="1,2,3,4,5")
    args = parser.parse_args()
    pairs = args.pairs or (5 if args.long else 3)
    sizes = args.mb if args.mb else [400, 1000] if args.long else [400]
    kept = args.kept or 100
    parts = set(args.only.split(","))
    load = os.getloadavg()
    header = (f"machine: {common.machine()}; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} at the start; "
              f"{pairs} pairs")
    print(header)
    report = Report()
    try:
        with tempfile.TemporaryDirectory() as folder:
            if "1" in parts:
                for mb in sizes:
                    whole_send(args.build, report, folder, mb, pairs)
            if "2" in parts:
                many_controls(args.build, report, folder, args.controls, pairs)
            if "3" in parts:
                start_up(args.build, report, folder, args.processes, pairs)
            if "4" in parts:
                kept_connection(args.build, report, folder, kept, pairs)
            if "5" in parts:
                tls_send(args.build, report, folder, args.tls_mb, pairs)
    except Failed as failure:
        print(f"failed: {failure}")
        return 1
    load = os.getloadavg()
    report.close(f"{header}; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
