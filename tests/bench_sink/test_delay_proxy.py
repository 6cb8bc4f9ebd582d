"""The benchmarks' delaying proxy (bench/delay_proxy.py): its line for a connection counts the
client's write batches (writes made before the server's next bytes reached the client count
once), and it comes when the server closed before the client did."""
import os
import socket
import subprocess
import sys
import threading
import unittest

PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "delay_proxy.py")


def line_server(listener):
    """Answers each line with "ok"; after "BYE" it closes the connection itself."""
    conn, _ = listener.accept()
    with conn, conn.makefile("rb") as lines:
        for line in lines:
            conn.sendall(b"ok\r\n")
            if line == b"BYE\r\n":
                break


class DelayProxyTest(unittest.TestCase):
    def test_batches_are_counted_per_turn_and_reported_after_the_server_closed(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        server = threading.Thread(target=line_server, args=(listener,), daemon=True)
        server.start()
        proxy = subprocess.Popen([sys.executable, PROXY, "--target", str(listener.getsockname()[1]), "--delay-ms",
                                  "20", "--seconds", "30"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(proxy.wait, 10)
        self.addCleanup(proxy.stdout.close)
        self.addCleanup(proxy.kill)
        port = int(proxy.stdout.readline().split()[2])
        with socket.create_connection(("127.0.0.1", port), timeout=10) as sock, sock.makefile("rb") as replies:
            sock.sendall(b"A\r\n")  # two writes before any reply: one batch
            sock.sendall(b"B\r\n")
            self.assertEqual([replies.readline(), replies.readline()], [b"ok\r\n", b"ok\r\n"])
            sock.sendall(b"C\r\n")
            self.assertEqual(replies.readline(), b"ok\r\n")
            sock.sendall(b"BYE\r\n")
            self.assertEqual(replies.readline(), b"ok\r\n")
            self.assertEqual(replies.read(), b"", "the server closed")
        server.join(10)
        line = proxy.stdout.readline()
        self.assertTrue(line.startswith("proxy connection seconds="), line)
        self.assertIn(" batches=3", line)


if __name__ == "__main__":
    unittest.main()
