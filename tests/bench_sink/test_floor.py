"""The floor programs (bench/floor/) and their driver: floor_sink answers pipelined commands
in order, finds a message's end wherever the reads split it (a next batch right behind the
dot too) and captures the first message's bytes; floor_send and floor_load deliver to both
sinks and fail on a refusal; bench/floor_bench.py at tiny sizes prints every row.
Environment: BENCH_BUILD, the build folder."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import test_sink  # noqa: E402  (this folder is on the path when unittest discovers it)

BUILD = os.environ.get("BENCH_BUILD", "")
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../bench/floor_bench.py")
# Dot-stuffed, as on the wire: a stuffed line, a line that only begins with ".", a long line.
DATA = b"Subject: t\r\n\r\n..stuffed\r\n.x\r\n" + b"y" * 70000 + b"\r\nlast\r\n"


def program(name):
    return os.path.join(BUILD, name)


class Sink:
    def __init__(self, name, *options):
        self.process = subprocess.Popen([program(name), "--seconds", "60", *options], stdout=subprocess.PIPE,
                                        text=True)
        self.port = int(self.process.stdout.readline().rsplit(":", 1)[1])

    def figures(self):
        self.process.send_signal(signal.SIGUSR1)
        return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", self.process.stdout.readline())}

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


replies = test_sink.replies  # the same reading of final reply lines as the sink's own test


@unittest.skipUnless(BUILD, "BENCH_BUILD not set")
class FloorSink(unittest.TestCase):
    def test_pipelined_batches_and_ends_split_between_reads(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        captured = os.path.join(folder.name, "first.eml")
        sink = Sink("floor_sink", "--capture", captured)
        self.addCleanup(sink.close)
        with socket.create_connection(("127.0.0.1", sink.port), timeout=10) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.assertEqual(replies(sock, 1), ["220"])
            batch = b"MAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n"
            sock.sendall(b"EHLO c\r\nBOGUS\r\n" + batch)
            self.assertEqual(replies(sock, 5), ["250", "502", "250", "250", "354"])
            # Each message in two writes, cut inside its end or just before it; the next
            # batch follows the dot in the same write.
            message = DATA + b".\r\n"
            cuts = range(len(message) - 6, len(message))
            for number, cut in enumerate(cuts):
                last = number == len(cuts) - 1
                sock.sendall(message[:cut])
                time.sleep(0.01)
                sock.sendall(message[cut:] + (b"QUIT\r\n" if last else batch))
                self.assertEqual(replies(sock, 2 if last else 4), ["250", "221"] if last else ["250"] * 3 + ["354"])
            self.assertEqual(sock.recv(10), b"")
        figures = sink.figures()
        self.assertEqual((figures["messages"], figures["bytes"], figures["connections"]),
                         (len(cuts), len(cuts) * len(DATA), 1))
        with open(captured, "rb") as f:
            self.assertEqual(f.read(), DATA)


@unittest.skipUnless(BUILD, "BENCH_BUILD not set")
class FloorClients(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.message = os.path.join(folder.name, "message.eml")
        with open(self.message, "wb") as f:
            f.write(DATA)

    def test_both_clients_deliver_to_both_sinks(self):
        for name in ("bench_sink", "floor_sink"):
            with self.subTest(sink=name):
                sink = Sink(name)
                self.addCleanup(sink.close)
                port = str(sink.port)
                sent = subprocess.run([program("floor_send"), "--port", port, "--message", self.message], timeout=30)
                loaded = subprocess.run([program("floor_load"), "--port", port, "--count", "20", "--message",
                                         self.message], capture_output=True, text=True, timeout=30)
                self.assertEqual((sent.returncode, loaded.returncode), (0, 0), loaded.stdout + loaded.stderr)
                self.assertIn("delivered 20,", loaded.stdout)
                figures = sink.figures()
                self.assertEqual((figures["messages"], figures["bytes"], figures["connections"]),
                                 (21, 21 * len(DATA), 21))

    def test_a_refusal_is_a_failure(self):
        # A server that greets, then refuses the recipient; floor_load's sessions each end in a failure.
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                with conn:
                    conn.sendall(b"220 x\r\n")
                    stream = conn.makefile("rb")
                    for line in stream:
                        conn.sendall(b"550 no\r\n" if line.startswith(b"RCPT") else b"250 ok\r\n")
        threading.Thread(target=serve, daemon=True).start()
        port = str(listener.getsockname()[1])
        sent = subprocess.run([program("floor_send"), "--port", port, "--message", self.message],
                              capture_output=True, timeout=30)
        loaded = subprocess.run([program("floor_load"), "--port", port, "--count", "3", "--message", self.message],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((sent.returncode, loaded.returncode), (1, 1))
        self.assertIn("delivered 0, failed 3,", loaded.stdout)


@unittest.skipUnless(BUILD, "BENCH_BUILD not set")
class Driver(unittest.TestCase):
    def test_a_tiny_run_prints_every_row_with_its_pairs(self):
        result = subprocess.run([sys.executable, DRIVER, BUILD, "--mb", "1", "--controls", "20", "--pairs", "2",
                                 "--processes", "1", "--kept", "2", "--tls-mb", "1"],
                                capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = [line for line in result.stdout.split("README rows:")[1].splitlines() if line.startswith("| ")]
        for expected in (r"1 MB base64 to bench_sink: client CPU \|", r"1 MB base64 to floor_sink: peak RSS \|",
                         r"20 × 64 KB to floor_sink: system calls per message \|", r"2 KB message, one process: smtpsend CPU \|",
                         r"20 messages over one STARTTLS connection: client write batches \|",
                         r"2 × 2 KB, kept connection \(--each-to\) against fresh processes \|",
                         r"1 MB base64 over STARTTLS: client CPU against the plain send \|"):
            self.assertTrue(any(re.match(r"\| " + expected, row) for row in rows), (expected, rows))
        paired = [row for row in rows[1:] if "system calls" not in row and "write batches" not in row]
        # A time too short to measure leaves a ratio of "–" (1 MB: system time 0 happens).
        ratio = r"(\d+\.\d+ \[\d+\.\d+–\d+\.\d+\]|– \[–\])"
        self.assertTrue(all(re.search(r"\| " + ratio + r" \| 2 \|", row) for row in paired), paired)


if __name__ == "__main__":
    unittest.main()
