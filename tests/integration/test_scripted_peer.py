"""smtpsend against a small scripted SMTP peer on 127.0.0.1, for the cases a real server
does not produce on demand: replies packed into one segment, a refused message, a server
that never closes the connection, replies that break the protocol."""
import os
import socket
import subprocess
import threading
import time
import unittest

SMTPSEND = os.environ.get("SMTPSEND", os.path.join(os.path.dirname(__file__), "../../build/smtpsend"))


class Peer:
    """Accepts one connection and answers each command line through `answer(line, peer)`."""

    def __init__(self, answer, close_after_quit=True):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.close_after_quit = close_after_quit
        self.commands = []
        self.pipelined = []  # commands that came before the previous one was answered
        self.data = b""
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        connection.settimeout(30)
        self.connection = connection
        buffer = b""
        in_data = False
        connection.sendall(b"220 scripted peer\r\n")
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                if in_data:
                    end = buffer.find(b"\r\n.\r\n")
                    if end < 0:
                        continue
                    self.data, buffer, in_data = buffer[:end], buffer[end + 5:], False
                    self.answer(".", self)
                while not in_data and b"\r\n" in buffer:
                    line, buffer = buffer.split(b"\r\n", 1)
                    command = line.decode("latin-1")
                    self.commands.append(command)
                    if buffer:
                        self.pipelined.append(command)
                    in_data = command.startswith("DATA")
                    time.sleep(0.02)  # lets a client that does not wait send its next command
                    self.answer(command, self)
                    if command == "QUIT":
                        if self.close_after_quit:
                            connection.close()
                        return
        except OSError:
            return

    def send(self, text):
        self.connection.sendall(text.encode("latin-1"))

    def stop(self):
        self.listener.close()


def standard(command, peer):
    replies = {"HELO": "250 hello\r\n", "MAIL": "250 ok\r\n", "RCPT": "250 ok\r\n", "DATA": "354 go\r\n",
               ".": "250 queued\r\n", "QUIT": "221 bye\r\n"}
    peer.send(replies[command[:4] if command != "." else "."])


def run(port, *args, timeout=60, events=True):
    base = [SMTPSEND, "--server", "127.0.0.1", "--port", str(port), "--from", "a@example.org",
            "--to", "b@example.org", "--text", "hello", "--timeout", "20"] + (["--events"] if events else [])
    return subprocess.run([*base, *args], capture_output=True, timeout=timeout)


def closing_after_the_data(command, peer):
    if command == ".":
        peer.connection.close()
    else:
        standard(command, peer)


def answering(trigger, reply):
    """The standard peer, but `reply` instead of the answer to the command that starts with `trigger`."""
    def answer(command, peer):
        peer.send(reply) if command.startswith(trigger) else standard(command, peer)
    return answer


class ScriptedPeer(unittest.TestCase):
    def test_each_command_waits_for_the_reply_to_the_one_before(self):
        peer = Peer(standard)
        self.addCleanup(peer.stop)
        result = run(peer.port, "--cc", " c@example.org; ;d@example.org;", "--bcc", "e@example.org ")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertEqual(peer.pipelined, [])
        self.assertEqual([c for c in peer.commands if c.startswith(("MAIL", "RCPT", "DATA"))],
                         ["MAIL FROM:<a@example.org>", "RCPT TO:<b@example.org>", "RCPT TO:<c@example.org>",
                          "RCPT TO:<d@example.org>", "RCPT TO:<e@example.org>", "DATA"])
        self.assertIn(b"hello", peer.data)

    def test_refused_last_recipient_sends_no_message(self):
        def answer(command, peer):
            peer.send("550 no such user\r\n") if command == "RCPT TO:<c@example.org>" else standard(command, peer)

        peer = Peer(answer)
        self.addCleanup(peer.stop)
        result = run(peer.port, "--cc", "c@example.org")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 1, out)
        self.assertEqual(peer.commands[-1], "QUIT")
        self.assertNotIn("DATA", peer.commands)
        self.assertEqual(out.count("SendComplete"), 1, out)

    def test_known_failure_then_a_silent_server_exits_1_not_timed_out(self):
        def answer(command, peer):
            if command.startswith("RCPT"):
                peer.send("550 no such user\r\n")
            elif command != "QUIT":
                standard(command, peer)

        peer = Peer(answer, close_after_quit=False)
        self.addCleanup(peer.stop)
        result = run(peer.port, "--timeout", "1")
        self.assertEqual(result.returncode, 1, result.stdout.decode())
        self.assertIn("SendComplete False", result.stdout.decode())

    def test_acceptance_packed_with_354_is_no_acceptance(self):
        def answer(command, peer):
            peer.send("354 go\r\n250 ok\r\n") if command == "DATA" else standard(command, peer)

        peer = Peer(answer)
        self.addCleanup(peer.stop)
        result = run(peer.port)
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 1, out)
        self.assertIn('LastError 8 "Unexpected reply from server"', out)
        self.assertNotIn("SendComplete True", out)
        self.assertEqual(peer.data, b"")

    def test_message_refused_after_data_exits_1(self):
        def answer(command, peer):
            peer.send("552 too big\r\n") if command == "." else standard(command, peer)

        peer = Peer(answer)
        self.addCleanup(peer.stop)
        result = run(peer.port)
        self.assertEqual(result.returncode, 1)
        out = result.stdout.decode()
        self.assertIn('LastError 552 "Requested mail action aborted: exceeded storage allocation"', out)
        self.assertNotIn("SendComplete True", out)
        self.assertEqual(peer.commands[-1], "QUIT")

    def test_hostile_replies_end_the_send_at_once_and_say_why(self):
        """What a person sees: the send ends long before the timeout, exit 1, and the reason."""
        cases = [
            ("lookalike acceptance", answering(".", "2500 queued\r\n"),
             "error 109: Server broke the SMTP protocol: not an SMTP reply"),
            ("not a reply to HELO", answering("HELO", "abc x\r\n"),
             "error 109: Server broke the SMTP protocol: not an SMTP reply"),
            ("250 where 354 is awaited", answering("DATA", "250 ok\r\n"),
             "error 109: Server broke the SMTP protocol: reply 250 where 354 was awaited"),
            ("a reply longer than the bound", answering("HELO", "250-more\r\n" * 23000 + "250 end\r\n"),
             "error 110: Server reply longer than 65536 octets"),
            ("closed after the end of data", closing_after_the_data, "error 105: Connection closed by the server"),
        ]
        for name, answer, reason in cases:
            with self.subTest(name):
                peer = Peer(answer)
                self.addCleanup(peer.stop)
                start = time.monotonic()
                result = run(peer.port, events=False)
                out = result.stdout.decode()
                self.assertLess(time.monotonic() - start, 10, out)
                self.assertEqual(result.returncode, 1, out)
                self.assertIn("Message not sent: " + reason, out)
                self.assertNotIn("accepted", out)

    def test_server_that_never_closes_ends_after_the_grace_period(self):
        peer = Peer(standard, close_after_quit=False)
        self.addCleanup(peer.stop)
        start = time.monotonic()
        result = run(peer.port)
        elapsed = time.monotonic() - start
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertLess(elapsed, 15)
        self.assertIn("SendComplete True", result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
