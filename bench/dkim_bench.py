#!/usr/bin/python3
"""DKIM's cost: one attachment (100 MB by default) sent by smtpsend to bench_sink unsigned and
signed (rsa-sha256 with a 2048-bit key, and ed25519-sha256), in paired rounds within one run
(unsigned, rsa, ed25519, then again), so that the machine's drift falls on every row alike.
Each row: the median client CPU (user + system) over the rounds, wall time and peak memory;
the closing lines print the CPU ratios signed / unsigned (median of the per-round ratios).
Signing composes the message once more before MAIL FROM (the body through the relaxed
canonicalization into SHA-256, the attachment read and base64-encoded again).

Usage: bench/dkim_bench.py BUILD_DIR [--mb N] [--rounds N]
Fails when a send fails or smtpsend's peak memory passes 32 MB.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

PEAK_LIMIT_MB = 32
SENDER, RECIPIENT = "bench@example.org", "sink@example.org"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"machine: {common.machine()}; sink: bench_sink, 2 loop threads")
    sink = common.Sink(args.build, 2)
    ok = True
    try:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, f"attachment-{args.mb}MB.dat")
            with open(path, "wb") as f:
                for _ in range(args.mb):
                    f.write(os.urandom(1 << 20))
            keys = {}
            for name, keygen in (("rsa-sha256", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
                                 ("ed25519-sha256", ["-algorithm", "ED25519"])):
                keys[name] = os.path.join(folder, name + ".pem")
                subprocess.run(["openssl", "genpkey", *keygen, "-out", keys[name]], check=True, capture_output=True)
            base = [os.path.join(args.build, "smtpsend"), "--server", "127.0.0.1", "--port", str(sink.port), "--from",
                    SENDER, "--to", RECIPIENT, "--text", "bench", "--attach", path, "--timeout", "3600"]
            rows = {"unsigned": base}
            for name, key in keys.items():
                rows["signed " + name] = [*base, "--dkim-domain", "example.org", "--dkim-selector", "bench",
                                          "--dkim-key", key, "--dkim-algorithm", name]
            runs = {name: [] for name in rows}
            for _ in range(args.rounds):
                for name, argv in rows.items():
                    code, wall, cpu, peak = common.measure(argv)
                    if code != 0:
                        print(f"{name}: smtpsend exited {code}")
                        return 1
                    runs[name].append((wall, cpu, peak))
                    ok = ok and peak < PEAK_LIMIT_MB
            table = common.Table(f"one {args.mb} MB attachment, base64, client CPU per MB (median of {args.rounds} "
                                 "paired rounds)", "CPU ms/MB", higher_is_better=False)
            for name, figures in runs.items():
                wall, cpu, peak = (common.median(column) for column in zip(*figures))
                table.row(name, cpu * 1000 / args.mb, None,
                          f"wall {wall:6.2f} s, {args.mb / wall:6.0f} MB/s, peak {peak:5.1f} MB")
            for name in rows:
                if name == "unsigned":
                    continue
                ratios = [s[1] / u[1] for s, u in zip(runs[name], runs["unsigned"])]
                print(f"CPU ratio {name} / unsigned: {common.median(ratios):.2f} "
                      f"(rounds: {', '.join(f'{r:.2f}' for r in ratios)})")
    finally:
        sink.close()
    if not ok:
        print(f"peak memory of smtpsend passed {PEAK_LIMIT_MB} MB")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
