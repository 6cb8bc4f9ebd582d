"""The benchmarks' SMTP sink (bench_sink, $BENCH_SINK): a pipelined batch answered in order,
a message's end found wherever the reads split it, STARTTLS and AUTH, and its counts."""
import os
import re
import signal
import socket
import ssl
import subprocess
import time
import unittest

SINK = os.environ.get("BENCH_SINK", "")
# One message: dot-stuffed lines, a line that only begins with ".", and one long line.
BODY = b"Subject: t\r\n\r\n..stuffed\r\n.x\r\n" + b"y" * 70000 + b"\r\nlast\r\n"
END = b".\r\n"


def replies(sock, count):
    """Reads until `count` final reply lines came; returns their codes, in order."""
    data = b""
    while len(re.findall(rb"^\d{3} ", data, re.M)) < count:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return [line[:3].decode() for line in data.split(b"\r\n") if re.match(rb"^\d{3} ", line)]


@unittest.skipUnless(SINK, "BENCH_SINK not set")
class SinkTest(unittest.TestCase):
    def setUp(self):
        self.sink = subprocess.Popen([SINK, "--seconds", "60"], stdout=subprocess.PIPE, text=True)
        self.port = int(self.sink.stdout.readline().rsplit(":", 1)[1])

    def tearDown(self):
        if self.sink.poll() is None:
            self.sink.kill()
        self.sink.wait(10)
        self.sink.stdout.close()

    def figures(self, sig):
        """Sends sig (SIGUSR1: the interval; SIGTERM: the total) and returns the line's numbers."""
        self.sink.send_signal(sig)
        line = self.sink.stdout.readline()
        return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", line)}

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(sock.close)
        self.assertEqual(replies(sock, 1), ["220"])
        return sock

    def test_pipelined_batch_is_answered_in_order_and_counted(self):
        sock = self.connect()
        # One write: the commands, refused ones among them, and DATA last.
        sock.sendall(b"EHLO c\r\nRCPT TO:<early@x>\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nNOOP\r\nBOGUS\r\n"
                     b"RCPT TO:<c@x>\r\nDATA\r\n")
        self.assertEqual(replies(sock, 8), ["250", "503", "250", "250", "250", "502", "250", "354"])
        # The body in pieces that split the end line between reads.
        message = BODY + END
        for cut in (5, 70010, len(message) - 4, len(message) - 1):
            sock.sendall(message[:cut])
            message = message[cut:]
            time.sleep(0.02)
        sock.sendall(message + b"RSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n")
        self.assertEqual(replies(sock, 5), ["250", "250", "250", "250", "354"])
        sock.sendall(b".\r\nQUIT\r\n")  # an empty message
        self.assertEqual(replies(sock, 2), ["250", "221"])
        self.assertEqual(sock.recv(10), b"")
        figures = self.figures(signal.SIGUSR1)
        self.assertEqual((figures["messages"], figures["bytes"], figures["connections"]), (2, len(BODY), 1))
        self.assertLessEqual(figures["idle"], 1)

    def test_starttls_then_auth_over_tls_only(self):
        sock = self.connect()
        sock.sendall(b"EHLO c\r\nAUTH PLAIN AHUAcA==\r\n")
        self.assertEqual(replies(sock, 2), ["250", "538"])
        sock.sendall(b"STARTTLS\r\n")
        self.assertEqual(replies(sock, 1), ["220"])
        context = ssl.create_default_context()
        context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
        tls = context.wrap_socket(sock)
        self.addCleanup(tls.close)
        tls.sendall(b"MAIL FROM:<a@x>\r\nEHLO c\r\n")  # EHLO again first: the old greeting is gone
        self.assertEqual(replies(tls, 2), ["503", "250"])
        tls.sendall(b"AUTH LOGIN\r\ndQ==\r\ncA==\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n")
        self.assertEqual(replies(tls, 6), ["334", "334", "235", "250", "250", "354"])
        tls.sendall(BODY + END + b"QUIT\r\n")
        self.assertEqual(replies(tls, 2), ["250", "221"])
        total = self.figures(signal.SIGTERM)
        self.assertEqual((total["messages"], total["bytes"]), (1, len(BODY)))
        self.assertEqual(self.sink.wait(10), 0)

    def test_stops_after_the_messages_it_was_told(self):
        self.tearDown()
        self.sink = subprocess.Popen([SINK, "--messages", "1", "--threads", "2"], stdout=subprocess.PIPE, text=True)
        self.port = int(self.sink.stdout.readline().rsplit(":", 1)[1])
        sock = self.connect()
        sock.sendall(b"HELO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n")
        self.assertEqual(replies(sock, 4), ["250", "250", "250", "354"])
        sock.sendall(b"one line\r\n.\r\n")
        self.assertEqual(replies(sock, 1), ["250"])
        self.assertEqual(self.sink.wait(10), 0)
        self.assertIn("sink total: messages=1 bytes=10 ", self.sink.stdout.readline())


if __name__ == "__main__":
    unittest.main()
