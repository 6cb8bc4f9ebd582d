"""Hundreds of controls in one event loop (bench/load_bench) against Postfix's smtp-sink on
127.0.0.1: every message is delivered, and yields never nest beyond a small bound, however
many controls share the loop."""
import os
import re
import socket
import subprocess
import time
import unittest

LOAD_BENCH = os.environ.get("LOAD_BENCH", "")
SMTP_SINK = "/usr/sbin/smtp-sink"
MAX_NESTING = 4


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(LOAD_BENCH and os.access(LOAD_BENCH, os.X_OK),
                     "load_bench not built (configured with -DSMTP_BUILD_BENCH=OFF)")
class ManyControls(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        user = ["-u", "postfix"] if os.geteuid() == 0 else []
        self.sink = subprocess.Popen([SMTP_SINK, *user, "-m", "2000", f"127.0.0.1:{self.port}", "2000"])
        self.addCleanup(self.stop_sink)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.fail("smtp-sink did not start")

    def stop_sink(self):
        self.sink.terminate()
        self.sink.wait(10)

    def test_500_concurrent_sends_with_attachments_all_arrive_without_deep_nesting(self):
        result = subprocess.run([LOAD_BENCH, "--port", str(self.port), "--controls", "500", "--kb", "64",
                                 "--max-nesting", str(MAX_NESTING), "--limit", "300"],
                                capture_output=True, text=True, timeout=400)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("delivered 500/500", result.stdout)
        depth = int(re.search(r"deepest nesting (\d+)", result.stdout).group(1))
        self.assertLessEqual(depth, MAX_NESTING)


if __name__ == "__main__":
    unittest.main()
