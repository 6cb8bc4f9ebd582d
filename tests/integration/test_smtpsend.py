"""smtpsend against a real SMTP server (aiosmtpd) on 127.0.0.1.

What the server received is parsed with Python's email package, and every attachment is
decoded by it (base64, and x-uuencode through its uu decoder) and compared byte for byte
with the original file.
"""
import email
import email.policy
import email.utils
import os
import pty
import random
import select
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import smtp_server

SMTPSEND = os.environ.get("SMTPSEND", os.path.join(os.path.dirname(__file__), "../../build/smtpsend"))


def run(*args, timeout=120, stdin=None):
    return subprocess.run([SMTPSEND, *args], capture_output=True, timeout=timeout, input=stdin)


def assert_usage_error(test, result, message, exact=False):
    """Exit 2 and two lines on standard error: the problem, then where the usage is."""
    test.assertEqual(result.returncode, 2, result.stderr.decode())
    lines = result.stderr.decode().split("\n")
    test.assertEqual(lines[1:], ["Try 'smtpsend --help'.", ""], result.stderr.decode())
    if exact:
        test.assertEqual(lines[0], "smtpsend: " + message)
    else:
        test.assertTrue(lines[0].startswith("smtpsend: ") and message in lines[0], lines[0])


class WithServer(unittest.TestCase):
    reject = ()

    def make_recorder(self):
        return smtp_server.Recorder(reject=self.reject)

    def setUp(self):
        self.recorder = self.make_recorder()
        self.controller, self.port = smtp_server.start(self.recorder)
        self.addCleanup(self.controller.stop)
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def send(self, *args, **kwargs):
        base = ["--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org",
                "--to", "bob@example.org"]
        return run(*base, *args, **kwargs)

    def delivered_bytes(self, *args, **kwargs):
        result = self.send(*args, **kwargs)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        self.assertTrue(self.recorder.wait(1))
        return self.recorder.messages[-1]["data"]

    def delivered(self, *args, **kwargs):
        return email.message_from_bytes(self.delivered_bytes(*args, **kwargs), policy=email.policy.compat32)

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class TextMessages(WithServer):
    def test_case1_no_text_is_an_empty_plain_message(self):
        message = self.delivered("--subject", "Empty")
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(message["Subject"], "Empty")
        self.assertEqual(message.get_payload().strip("\r\n"), "")

    def test_case2_plain_text_with_a_dot_line_arrives_whole(self):
        text = "Hello\r\n.\r\n..two dots\r\nlast line"
        message = self.delivered("--text", text, "--text-charset", "utf-8")
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(message.get_content_charset(), "utf-8")
        # the text, the empty line after it, and the empty line before the end of data
        self.assertEqual(message.get_payload(), text + "\r\n\r\n\r\n")

    def test_case3_html_only(self):
        message = self.delivered("--html", "<p>Hi</p>")
        self.assertEqual(message.get_content_type(), "text/html")
        self.assertEqual(message.get_payload(), "<p>Hi</p>\r\n\r\n")

    def test_case4_plain_and_html_as_alternative(self):
        message = self.delivered("--text", "Plain", "--html", "<b>Rich</b>", "--cc", "carol@example.org",
                                 "--bcc", "dave@example.org", "--sender-name", "Alice", "--priority", "1",
                                 "--header", "X-Test: yes", "--receipt")
        self.assertEqual(message.get_content_type(), "multipart/alternative")
        plain, html = message.get_payload()
        self.assertEqual((plain.get_content_type(), plain.get_payload()), ("text/plain", "Plain"))
        self.assertEqual((html.get_content_type(), html.get_payload()), ("text/html", "<b>Rich</b>"))
        self.assertEqual(message["From"], "Alice <alice@example.org>")
        self.assertEqual(message["Cc"], "carol@example.org")
        self.assertIsNone(message["Bcc"])
        self.assertEqual(message["X-Priority"], "1 (Highest)")
        self.assertEqual(message["X-Test"], "yes")
        self.assertEqual(message["Disposition-Notification-To"], "alice@example.org")
        self.assertEqual(self.recorder.messages[0]["to"], ["bob@example.org", "carol@example.org", "dave@example.org"])

    def test_the_edges_of_the_number_ranges_are_taken(self):
        most = ["--priority", "4", "--retry", "1000", "--retry-wait", "31536000", "--reply-timeout", "31536000",
                "--timeout", "31536000"]
        least = ["--priority", "0", "--retry", "0", "--retry-wait", "0", "--reply-timeout", "0"]
        for extra, priority in ((most, "5 (Lowest)"), (least, None)):
            with self.subTest(extra=extra):
                self.assertEqual(self.delivered("--text", "x", *extra)["X-Priority"], priority)

    def test_text_from_standard_input_is_sent_byte_for_byte(self):
        message = self.delivered("--text-file", "-", stdin=b"from stdin\r\nline two")
        self.assertEqual(message.get_payload(), "from stdin\r\nline two\r\n\r\n\r\n")

    def test_lf_dot_lf_in_text_cannot_end_the_data_early(self):
        message = self.delivered("--text", "a\n.\nMAIL FROM:<x@y>\nend", "--subject", "x\r\nBcc: eve@example.org")
        self.assertIn("MAIL FROM:<x@y>", message.get_payload())
        self.assertEqual(message["Subject"], "x Bcc: eve@example.org")
        self.assertEqual(len(self.recorder.messages), 1)

    def test_every_message_has_a_message_id_of_its_own(self):
        ids = [email.message_from_bytes(self.delivered_bytes("--text", "x"), policy=email.policy.default)["Message-ID"]
               for _ in range(2)]
        for message_id in ids:
            self.assertRegex(message_id, r"^<[0-9]{14}\.[0-9a-f]{16}\.1@example\.org>$")
        self.assertNotEqual(ids[0], ids[1], "two processes, one second: their ids differ by the host's seeds")

    def test_standard_headers_parse_with_their_zone_id_and_encoded_words(self):
        subject, name = "Grüße aus Köln — ein sehr langer Betreff, der über mehrere Wörter geht", "Jürgen Weiß"
        data = self.delivered_bytes("--standard-headers", "--subject", subject, "--sender-name", name, "--text", "x")
        message = email.message_from_bytes(data, policy=email.policy.default)
        self.assertEqual(message["Subject"], subject)
        self.assertEqual(message["From"].addresses[0].display_name, name)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(message["Date"]).tzinfo)
        self.assertRegex(message["Message-ID"], r"^<[0-9]{14}\.[0-9a-f]{16}\.[0-9]+@example\.org>$")

    def test_events_mode_prints_one_line_per_event(self):
        result = self.send("--events", "--text", "x")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[:5], ["ControlState 0", "PercentageSent 0", "ControlState 0", "ControlState 1",
                                     'Status 12 "Attempting to connect to 127.0.0.1"'])
        connected = lines.index('Status 1 "Connected to 127.0.0.1"')
        self.assertEqual(lines[connected + 1:connected + 3], ["SocketState 7", "ControlState 2"])
        self.assertIn("SendComplete True", lines)
        self.assertTrue(all(line.split(" ")[0] in {"DataReturn", "PercentageSent", "Status", "LastError",
                                                   "SendComplete", "SocketState", "ControlState"}
                            for line in lines[:-1]))
        self.assertRegex(lines[-1], r'^Outcome 0 250 "250 .*\\r\\n"$')  # the last line, once


class HeadersReadBackExactly(WithServer):
    """What strict readers read: Python's email with its default policy finds no defect, every
    header reads back what was set, and no line exceeds 998 octets."""

    WORDS = " ".join("word%d" % i for i in range(450))  # 2,700 characters and more

    def read_back(self, *args):
        data = self.delivered_bytes(*args)
        self.assertEqual([n for n, line in enumerate(data.split(b"\r\n")) if len(line) > 998], [])
        message = email.message_from_bytes(data, policy=email.policy.default)
        self.assertEqual([d for p in message.walk() for d in p.defects], [])
        return message

    def test_table(self):
        name = 'Doe, John "JD" O\'Neil'
        utf8 = "Grüße aus Köln – Привет"
        copies = ["c%d@example.org" % i for i in range(60)]
        cases = [
            ("long subject", ["--subject", self.WORDS], lambda m: self.assertEqual(m["Subject"], self.WORDS)),
            ("name with specials", ["--sender-name", name],
             lambda m: self.assertEqual(m["From"].addresses[0].display_name, name)),
            ("utf-8 everywhere", ["--subject", utf8, "--sender-name", utf8 + ", Dr.", "--text", utf8 + "\n"],
             lambda m: (self.assertEqual(m["Subject"], utf8),
                        self.assertEqual(m["From"].addresses[0].display_name, utf8 + ", Dr."),
                        self.assertEqual(m.get_content().strip(), utf8),
                        self.assertEqual(m.get_content_charset(), "utf-8"))),
            ("sixty copies", ["--cc", ";".join(copies)],
             lambda m: self.assertEqual([a.addr_spec for a in m["Cc"].addresses], copies)),
            ("long extra header", ["--header", "X-Long: " + self.WORDS[:2000]],
             lambda m: self.assertEqual(m["X-Long"], self.WORDS[:2000])),
            ("8-bit html", ["--html", "<p>Grüße</p>"],
             lambda m: self.assertEqual(m.get_content_charset(), "utf-8")),
        ]
        for label, args, check in cases:
            with self.subTest(case=label):
                check(self.read_back(*args))
                self.recorder.messages.clear()

    def test_bytes_that_are_not_utf8_are_labelled_latin1(self):
        path = self.write("latin1.txt", "Grüße aus Köln".encode("latin-1"))
        message = self.read_back("--text-file", path)
        self.assertEqual(message.get_content_charset(), "iso-8859-1")
        self.assertEqual(message.get_content().strip(), "Grüße aus Köln")
        self.assertEqual(message["Content-Transfer-Encoding"], "quoted-printable")


class Delivery(WithServer):
    def test_requiretls_without_tls_sends_nothing(self):
        result = self.send("--requiretls", "--text", "x")
        self.assertEqual(result.returncode, 1)
        self.assertIn("error 111: REQUIRETLS needs TLS with a checked certificate", result.stdout.decode())
        self.assertFalse(self.recorder.wait(1, timeout=0.5))

    def test_dsn_not_offered_goes_without_and_says_so(self):
        result = self.send("--notify", "success,failure", "--envid", "id-1")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertIn("Server does not offer DSN", result.stdout.decode())
        self.assertTrue(self.recorder.wait(1))
        self.assertEqual(self.recorder.messages[-1]["mail_options"], [])


class PartialDelivery(WithServer):
    reject = ("nobody@example.org",)

    def test_the_accepted_recipients_get_it_and_the_refused_one_is_named(self):
        for extra in ([], ["--ehlo"]):
            with self.subTest(extra=extra):
                count = len(self.recorder.messages)
                result = self.send("--cc", "nobody@example.org;carol@example.org", "--allow-partial", *extra)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 4, out)
                self.assertIn("Message accepted by 127.0.0.1 for all recipients but 1:\n"
                              "  nobody@example.org: 550 Requested action not taken: mailbox unavailable\n", out)
                self.assertTrue(self.recorder.wait(count + 1))
                self.assertEqual(self.recorder.messages[-1]["to"], ["bob@example.org", "carol@example.org"])

    def test_without_it_one_refusal_loses_the_message(self):
        result = self.send("--cc", "nobody@example.org;carol@example.org")
        self.assertEqual(result.returncode, 1)
        self.assertFalse(self.recorder.wait(1, timeout=0.5))


class AddressLists(WithServer):
    """Lists with display names: the envelope takes the addresses, the headers keep the names."""

    def test_names_in_the_headers_addresses_in_the_envelope(self):
        result = run("--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org",
                     "--to", "Bob <b@example.org>;c@example.org", "--cc", '"Doe, Jane" <j@example.org>',
                     "--bcc", "Hidden <h@example.org>",
                     "--reply-to", "Help Desk <help@example.org>; Müller, Jürgen <jm@example.org>", "--text", "x")
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        self.assertTrue(self.recorder.wait(1))
        stored = self.recorder.messages[0]
        self.assertEqual(stored["to"], ["b@example.org", "c@example.org", "j@example.org", "h@example.org"])
        message = email.message_from_bytes(stored["data"], policy=email.policy.default)
        fields = {name: email.utils.getaddresses([str(message[name])]) for name in ("To", "Cc", "Reply-To")}
        self.assertEqual(fields, {"To": [("Bob", "b@example.org"), ("", "c@example.org")],
                                  "Cc": [("Doe, Jane", "j@example.org")],
                                  "Reply-To": [("Help Desk", "help@example.org"), ("Müller, Jürgen", "jm@example.org")]})
        self.assertIsNone(message["Bcc"])
        self.assertNotIn(b"h@example.org", stored["data"])
        self.assertEqual([d for part in message.walk() for d in part.defects], [])

    def test_an_address_that_is_no_mailbox_is_refused_before_connecting(self):
        for option, value, error in [
                ("--to", "Bob <b@example.org>;c d@example.org", 'LastError 2 "Receiver Address Invalid: c d@example.org"'),
                ("--cc", "Jane <j@example.org", 'LastError 2 "Receiver Address Invalid: Jane <j@example.org"')]:
            with self.subTest(option=option):
                options = {"--to": "bob@example.org", option: value}
                result = run("--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org",
                             *[a for pair in options.items() for a in pair], "--events")
                self.assertEqual(result.returncode, 1, result.stderr.decode())
                lines = result.stdout.decode().splitlines()
                self.assertIn(error, lines)
                self.assertFalse([line for line in lines if line.startswith("Status 12 ")], "it connected")
        self.assertEqual(self.recorder.messages, [])


class RefusedRecipient(WithServer):
    reject = ("bob@example.org",)

    def test_person_reads_the_reply_that_refused(self):
        result = self.send("--text", "x")
        self.assertEqual(result.returncode, 1)
        out = result.stdout.decode()
        self.assertIn("  error 550: Requested action not taken: mailbox unavailable\n  server said: 550 ", out)

    def test_refused_recipient_exits_1_with_the_reply_error(self):
        result = self.send("--events", "--text", "x")
        self.assertEqual(result.returncode, 1)
        self.assertIn('LastError 550 "Requested action not taken: mailbox unavailable"', result.stdout.decode())
        self.assertIn("SendComplete False", result.stdout.decode())
        self.assertEqual(self.recorder.messages, [])

    def test_each_to_sends_one_message_per_address_over_one_connection(self):
        # The refused one in the middle: the next message still goes, after RSET.
        listed = self.write("to", b"carol@example.org\n\n bob@example.org \r\ndave@example.org\n")
        result = run("--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org",
                     "--each-to", listed, "--text", "x")
        self.assertEqual(result.returncode, 1)
        lines = [l for l in result.stdout.decode().splitlines() if l.startswith("Message to ")]
        self.assertEqual(lines, ["Message to carol@example.org accepted by 127.0.0.1.",
                                 "Message to bob@example.org not sent: error 550: "
                                 "Requested action not taken: mailbox unavailable",
                                 "Message to dave@example.org accepted by 127.0.0.1."])
        self.assertTrue(self.recorder.wait(2))
        self.assertEqual([m["to"] for m in self.recorder.messages], [["carol@example.org"], ["dave@example.org"]])
        self.assertEqual(len({m["peer"] for m in self.recorder.messages}), 1, "one connection")


class Refusing(smtp_server.Recorder):
    """Refuses bob@example.org with the reply given."""

    def __init__(self, refusal):
        super().__init__()
        self.refusal = refusal

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == "bob@example.org":
            return self.refusal
        return await super().handle_RCPT(server, session, envelope, address, rcpt_options)


class ServerRepliesPrinted(unittest.TestCase):
    """A reply is printed without its CR LF: on one line where a line has it, else line by line,
    its control characters escaped."""

    def test_table(self):
        multi = "501-first line\r\n501 second \x1b[31mred"
        shown = "501-first line 501 second \\x1B[31mred"
        cases = [
            ("501 Syntax: RCPT TO: <address>", [],
             ["  error 501: 501 Syntax: RCPT TO: <address>", "  server said: 501 Syntax: RCPT TO: <address>",
              "Message not sent: error 501: 501 Syntax: RCPT TO: <address>"]),
            (multi, [],
             ["  error 501: " + shown, "  server said: 501-first line", "  server said: 501 second \\x1B[31mred",
              "Message not sent: error 501: " + shown]),
            (multi, ["--cc", "carol@example.org", "--allow-partial"], ["  bob@example.org: " + shown]),
        ]
        for refusal, extra, expected in cases:
            with self.subTest(refusal=refusal, extra=extra):
                controller, port = smtp_server.start(Refusing(refusal))
                self.addCleanup(controller.stop)
                result = run("--server", "127.0.0.1", "--port", str(port), "--from", "alice@example.org",
                             "--to", "bob@example.org", "--text", "x", *extra)
                lines = result.stdout.decode().split("\n")
                for line in expected:
                    self.assertIn(line, lines)
                self.assertNotIn("\\x0D", result.stdout.decode())


class Greylisting(smtp_server.Recorder):
    """Refuses each recipient with 451 the first time it is named, as greylisting does."""

    def __init__(self):
        super().__init__()
        self.seen = set()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address not in self.seen:
            self.seen.add(address)
            return "451 4.7.1 Greylisted, try again later"
        return await super().handle_RCPT(server, session, envelope, address, rcpt_options)


class FailoverAndRate(WithServer):
    def test_a_server_list_passes_a_closed_port_over_for_the_next_server(self):
        closed = smtp_server.free_port()
        servers = "127.0.0.1:%d,127.0.0.1:%d" % (closed, self.port)
        result = run("--server", servers, "--from", "alice@example.org", "--to", "bob@example.org", "--text", "x")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out + result.stderr.decode())
        self.assertIn("  127.0.0.1:%d: Connection refused\n  Attempting to connect to 127.0.0.1:%d\n" % (closed, self.port),
                      out)
        self.assertNotIn("error 10061", out)
        self.assertTrue(out.endswith("Message accepted by 127.0.0.1:%d.\n" % self.port), out)
        self.assertTrue(self.recorder.wait(1))
        self.assertEqual(len(self.recorder.messages), 1)

    def test_rate_spreads_the_starts_over_one_connection(self):
        listed = self.write("to", b"carol@example.org\ndave@example.org\nerin@example.org\n")
        started = time.monotonic()
        result = run("--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org",
                     "--each-to", listed, "--text", "x", "--rate", "120/minute")
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        self.assertGreaterEqual(time.monotonic() - started, 0.9, "three starts half a second apart")
        self.assertTrue(self.recorder.wait(3))
        self.assertEqual(len({m["peer"] for m in self.recorder.messages}), 1, "one connection")


class Retries(WithServer):
    def make_recorder(self):
        return Greylisting()

    def test_retry_after_a_451_delivers_once_after_the_wait(self):
        started = time.monotonic()
        result = self.send("--text", "x", "--retry", "2", "--retry-wait", "1")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out + result.stderr.decode())
        self.assertGreaterEqual(time.monotonic() - started, 1)
        retries = [line for line in out.splitlines() if line.startswith("retrying")]
        self.assertEqual(len(retries), 1, out)
        self.assertRegex(retries[0], r"^retrying in 1\.\d s \(attempt 2 of 3\): error 451: ")
        self.assertIn("  server said: 451 4.7.1 Greylisted", out)
        self.assertTrue(out.endswith("Message accepted by 127.0.0.1.\n"), out)
        self.assertTrue(self.recorder.wait(1))
        self.assertEqual(len(self.recorder.messages), 1)

    def test_standard_output_and_error_in_one_pipe_keep_their_order(self):
        # Standard output is buffered in a pipe; the retry line (standard error with
        # --events) still comes after the failed attempt's events and before the next's.
        base = ["--server", "127.0.0.1", "--port", str(self.port), "--from", "alice@example.org", "--to",
                "bob@example.org", "--text", "x", "--events", "--retry", "1", "--retry-wait", "0.2"]
        result = subprocess.run([SMTPSEND, *base], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(result.returncode, 0, lines)
        retry = [i for i, line in enumerate(lines) if line.startswith("retrying in ")]
        attempts = [i for i, line in enumerate(lines) if line == 'Status 12 "Attempting to connect to 127.0.0.1"']
        refusal = [i for i, line in enumerate(lines) if line.startswith("LastError 451 ")]
        self.assertEqual((len(retry), len(attempts), len(refusal)), (1, 2, 1), lines)
        self.assertLess(refusal[0], retry[0], lines)
        self.assertLess(retry[0], attempts[1], lines)
        self.assertIn("SendComplete True", lines[attempts[1]:])


class UsageErrors(unittest.TestCase):
    """What can be known wrong before connecting exits 2 and says what."""

    def test_each_names_its_problem(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        empty = os.path.join(folder.name, "empty")
        with open(empty, "w"):
            pass
        with_nul = os.path.join(folder.name, "nul")
        with open(with_nul, "wb") as f:
            f.write(b"se\0cret\n")
        missing = os.path.join(folder.name, "missing.pdf")
        spaced = os.path.join(folder.name, "my logo.png")
        with open(spaced, "wb") as f:
            f.write(b"png")
        base = ["--server", "127.0.0.1", "--from", "a@b.example", "--to", "c@d.example"]
        cases = [
            (["--attach", missing], "cannot read the attachment " + missing),
            (["--cafile", missing], "cannot read the CA file " + missing),
            (["--user", "u"], "--user needs a password"),
            (["--password-file", empty, "--user", "u"], "the password is empty"),
            (["--password-file", with_nul, "--user", "u"], "holds a NUL byte"),
            (["--to", "e@f.example"], "--to given twice"),
            (["--helo", "bad name"], "bad value for --helo"),
            (["--each-to", empty], "no address in " + empty),
            (["--each-to", missing], "cannot read " + missing),
            (["--each-to", with_nul], "--to and --each-to exclude each other"),
            (["--notify", "never,success"], "bad value for --notify: never,success"),
            (["--notify", "succes"], "bad value for --notify: succes"),
            (["--ret", "body"], "bad value for --ret: body"),
            (["--envid", "x" * 101], "bad value for --envid: " + "x" * 101),
            (["--envid", "caf\u00e9"], "bad value for --envid: caf\u00e9"),
            (["--server", "a.example,,b.example"], "bad value for --server: a.example,,b.example"),
            (["--server", "a.example:0"], "bad value for --server: a.example:0"),
            (["--server", "a.example:smtp"], "bad value for --server: a.example:smtp"),
            (["--server", "[::1]2525"], "bad value for --server: [::1]2525"),
            (["--retry", "-1"], "bad value for --retry: -1"),
            (["--retry", "twice"], "bad value for --retry: twice"),
            (["--retry-wait", "-1"], "bad value for --retry-wait: -1"),
            (["--reply-to", "ok@example.org; not an address"], "bad value for --reply-to: not an address"),
            (["--reply-to", "Bob <b@example.org"], "bad value for --reply-to: Bob <b@example.org"),
            (["--retry-wait", "soon"], "bad value for --retry-wait: soon"),
            (["--rate", "0/minute"], "bad value for --rate: 0/minute"),
            (["--rate", "abc"], "bad value for --rate: abc"),
            (["--rate", "10/fortnight"], "bad value for --rate: 10/fortnight"),
            (["--rate", "10/minute"], "--rate needs --each-to"),
            (["--attach-stdin", "a\tb"], "bad value for --attach-stdin: a\\x09b"),
            (["--attach-stdin", "a.bin", "--retry", "1"], "--attach-stdin reads standard input once"),
            (["--attach-stdin", "a.bin", "--text-file", "-"], "standard input is read once: -"),
            (["--inline", missing], "cannot read the inline part " + missing),
            (["--inline", spaced], "bad value for --inline: " + spaced),
            (["--ics", missing], "cannot read the calendar " + missing),
            (["--ics", empty], "bad value for --ics: " + empty + " has no METHOD"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                assert_usage_error(self, run(*base, *extra), message)
        result = subprocess.run([SMTPSEND, *base], capture_output=True, timeout=60,
                                env={**os.environ, "SMTPSEND_PASSWORD": "secret"})
        assert_usage_error(self, result, "no --user")
        result = subprocess.run([SMTPSEND, *base], capture_output=True, timeout=60,
                                env={**os.environ, "SMTPSEND_OAUTH2_TOKEN": "secret"})
        assert_usage_error(self, result, "a token was given")

    def test_a_number_out_of_its_range_names_the_range(self):
        base = ["--server", "127.0.0.1", "--from", "a@b.example", "--to", "c@d.example"]
        port, priority, retry = "a port from 1 to 65535", "0 for none, 1 highest to 4 lowest", "a whole number from 0 to 1000"
        timeout = "seconds above 0, at most a year: 31536000"
        wait = "seconds from 0, at most a year: 31536000"
        reply = "whole seconds, 0 for no limit, at most a year: 31536000"
        rate = "N/second, N/minute or N/hour, N from 1"
        cases = [
            ("--port", "99999", port), ("--port", "65536", port), ("--port", "0", port), ("--port", "-25", port),
            ("--port", "abc", port), ("--port", "25.0", port),
            ("--priority", "9", priority), ("--priority", "5", priority), ("--priority", "-1", priority),
            ("--timeout", "-1", timeout), ("--timeout", "0", timeout), ("--timeout", "31536001", timeout),
            ("--retry", "1001", retry), ("--retry", "-1", retry),
            ("--retry-wait", "-1", wait), ("--retry-wait", "31536001", wait), ("--retry-wait", "nan", wait),
            ("--reply-timeout", "-1", reply), ("--reply-timeout", "1.5", reply), ("--reply-timeout", "31536001", reply),
            ("--rate", "0/minute", rate),
        ]
        for name, value, range_ in cases:
            with self.subTest(name=name, value=value):
                assert_usage_error(self, run(*base, name, value), "bad value for %s: %s (%s)" % (name, value, range_),
                                   exact=True)

    def test_first_tries(self):
        """No arguments, --password on the command line, --version: what a newcomer types first."""
        cases = [
            ([], 2, "stderr", "nothing to send"),
            (["--server", "127.0.0.1", "--password", "secret"], 2, "stderr", "use --password-file FILE or the SMTPSEND_PASSWORD"),
            (["--server", "127.0.0.1", "--oauth2-token", "secret"], 2, "stderr",
             "use --oauth2-token-file FILE or the SMTPSEND_OAUTH2_TOKEN"),
            (["--version"], 0, "stdout", "smtpsend (Tolvane SMTP Control) 3.0\n"),
            (["--help"], 0, "stdout", "usage: smtpsend"),
        ]
        for args, code, stream, text in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, code, result.stderr.decode())
                self.assertIn(text, getattr(result, stream).decode())
                if code == 2:
                    assert_usage_error(self, result, text)
                    self.assertNotIn("secret", result.stderr.decode())


CONNECT_SHIM = r"""
/* Preloaded into smtpsend: appends the port of every IPv4 loopback connect() to the file
   $CONNECT_LOG and connects to $CONNECT_REDIRECT_PORT on 127.0.0.1 instead. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    int (*real)(int, const struct sockaddr*, socklen_t) =
        (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char* log = getenv("CONNECT_LOG");
    const char* to = getenv("CONNECT_REDIRECT_PORT");
    if (!log || !to || !address || address->sa_family != AF_INET || length < sizeof(struct sockaddr_in))
        return real(fd, address, length);
    struct sockaddr_in target = *(const struct sockaddr_in*)address;
    if (target.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return real(fd, address, length);
    FILE* f = fopen(log, "a");
    if (f) {
        fprintf(f, "%u\n", (unsigned)ntohs(target.sin_port));
        fclose(f);
    }
    target.sin_port = htons((unsigned short)atoi(to));
    return real(fd, (const struct sockaddr*)&target, sizeof target);
}
"""


class ConnectShim:
    def __init__(self, folder):
        self.folder = folder
        self.library = os.path.join(folder, "connect_shim.so")


def connect_shim(test):
    """CONNECT_SHIM built with the C compiler into a folder removed after the test."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    shim = ConnectShim(folder.name)
    source = os.path.join(folder.name, "connect_shim.c")
    with open(source, "w") as f:
        f.write(CONNECT_SHIM)
    built = subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-o", shim.library, source, "-ldl"],
                           capture_output=True, text=True, timeout=120)
    test.assertEqual(built.returncode, 0, "building the connect() shim failed:\n" + built.stderr)
    return shim


class ExitStatus(unittest.TestCase):
    def test_validation_error_exits_1_at_once(self):
        result = run("--server", "127.0.0.1", "--to", "b@example.org", "--events")
        self.assertEqual(result.returncode, 1)
        self.assertIn('LastError 1 "Sender Address Invalid"', result.stdout.decode())

    def test_usage_error_exits_2(self):
        self.assertEqual(run("--no-such-option").returncode, 2)
        self.assertEqual(run("--port").returncode, 2)
        self.assertEqual(run("--port", "x25").returncode, 2)

    def test_timeout_that_is_no_finite_positive_number_up_to_a_year_is_a_usage_error(self):
        for value in ("inf", "nan", "1e10", "31536001", "0", "-1", "x"):
            with self.subTest(value=value):
                self.assertEqual(run("--server", "127.0.0.1", "--from", "a@b", "--to", "c@d",
                                     "--timeout", value).returncode, 2)

    def test_secure_modes_default_to_the_submission_ports(self):
        # The port smtpsend connects to is read from its connect() call (CONNECT_SHIM), which
        # then goes to a listener of the test's own on a free port: no fixed port is bound.
        shim = connect_shim(self)
        explicit = smtp_server.free_port()
        cases = (((), 25), (("--starttls",), 587), (("--tls",), 465), (("--tls", "--port", str(explicit)), explicit),
                 (("--port", "1"), 1), (("--port", "65535"), 65535))
        for flags, port in cases:
            with self.subTest(flags=flags):
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen()
                self.addCleanup(listener.close)
                accepted = []
                threading.Thread(target=lambda: accepted.append(listener.accept()[0]), daemon=True).start()
                log = os.path.join(shim.folder, "connects-%d.log" % port)
                env = {**os.environ, "LD_PRELOAD": shim.library, "CONNECT_LOG": log,
                       "CONNECT_REDIRECT_PORT": str(listener.getsockname()[1])}
                subprocess.run([SMTPSEND, "--server", "127.0.0.1", "--from", "a@b", "--to", "c@d", *flags,
                                "--reply-timeout", "1", "--timeout", "5"], capture_output=True, timeout=60, env=env)
                with open(log) as f:
                    self.assertEqual(f.read().split(), [str(port)])
                self.assertEqual(len(accepted), 1)
                accepted[0].close()

    def test_refused_connection_exits_1(self):
        port = smtp_server.free_port()
        result = run("--server", "127.0.0.1", "--port", str(port), "--from", "a@b", "--to", "c@d", "--events")
        self.assertEqual(result.returncode, 1)
        self.assertIn("LastError 10061", result.stdout.decode())

    def test_a_connection_never_accepted_ends_at_the_reply_timeout(self):
        # A listener whose accept queue is full drops the SYN: connect() would wait for the
        # kernel's retries; the reply timeout covers it.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        self.addCleanup(listener.close)
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(listener.getsockname())
            fillers.append(filler)
            self.addCleanup(filler.close)
        started = time.monotonic()
        result = run("--server", "127.0.0.1", "--port", str(listener.getsockname()[1]), "--from", "a@b",
                     "--to", "c@d", "--reply-timeout", "2", "--timeout", "30", "--events", timeout=60)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(result.returncode, 1)
        self.assertIn('LastError 10060 "No connection to the server within the connect timeout"',
                      result.stdout.decode())

    def test_silent_server_times_out_with_3(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        self.addCleanup(listener.close)
        accepted = []
        threading.Thread(target=lambda: accepted.append(listener.accept()[0]), daemon=True).start()
        result = run("--server", "127.0.0.1", "--port", str(listener.getsockname()[1]), "--from", "a@b",
                     "--to", "c@d", "--timeout", "1", timeout=30)
        self.assertEqual(result.returncode, 3)
        for connection in accepted:
            connection.close()


class TerminalOutput(unittest.TestCase):
    def test_on_a_terminal_each_line_is_written_as_it_comes(self):
        # The server says nothing until the test has seen the first status lines: written
        # only at the end (as into a pipe), they would never come.
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        listener.settimeout(20)
        master, terminal = pty.openpty()
        self.addCleanup(os.close, master)
        process = subprocess.Popen([SMTPSEND, "--server", "127.0.0.1", "--port", str(listener.getsockname()[1]),
                                    "--from", "a@b", "--to", "c@d", "--reply-timeout", "60", "--timeout", "60"],
                                   stdin=subprocess.DEVNULL,
                                   stdout=terminal, stderr=subprocess.DEVNULL)
        os.close(terminal)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.kill)
        connection, _ = listener.accept()
        self.addCleanup(connection.close)
        shown, deadline = b"", time.monotonic() + 20
        while b"Connected to 127.0.0.1" not in shown and time.monotonic() < deadline:
            if select.select([master], [], [], 1)[0]:
                shown += os.read(master, 4096)
        self.assertIn(b"  Attempting to connect to 127.0.0.1\r\n  Connected to 127.0.0.1", shown)
        self.assertIsNone(process.poll(), "the lines came while the greeting was still awaited")


class Secrets(unittest.TestCase):
    """While smtpsend waits for its server with a password, other processes of the same user
    can neither read its memory nor find the password in its environment."""

    def test_the_process_is_not_dumpable_and_its_environment_forgets_the_password(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        self.addCleanup(listener.close)
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        os.chmod(folder, 0o755)
        program = os.path.join(folder, "smtpsend")
        subprocess.run(["cp", SMTPSEND, program], check=True)
        # As root, the /proc files of any process are root's: run as nobody to see the change.
        user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        password = "pw-%016x" % random.getrandbits(64)
        process = subprocess.Popen(user + [program, "--server", "127.0.0.1", "--port", str(listener.getsockname()[1]),
                                           "--from", "a@b", "--to", "c@d", "--user", "u", "--auth-without-tls",
                                           "--timeout", "20"],
                                   env={**os.environ, "SMTPSEND_PASSWORD": password},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        listener.settimeout(15)
        connection, _ = listener.accept()  # the options are read: the secret is taken
        self.addCleanup(connection.close)
        status = "/proc/%d/status" % process.pid
        self.assertEqual(os.stat(status).st_uid, 0, "a dumpable process's /proc files are its own user's")
        if os.geteuid() == 0:
            with open("/proc/%d/environ" % process.pid, "rb") as f:
                environment = f.read()
            self.assertIn(b"SMTPSEND_PASSWORD=", environment)
            self.assertNotIn(password.encode(), environment)


class Attachments(WithServer):
    # Sizes around every base64 group and line boundary and every uuencode line boundary.
    SIZES = [0, 1, 2, 3, 4, 44, 45, 46, 56, 57, 58, 59, 60, 89, 90, 91, 113, 114, 115, 134, 135, 136, 1000, 4099]

    def files(self, sizes):
        rng = random.Random(20261222)
        return [(self.write(f"f{size}.dat", bytes(rng.getrandbits(8) for _ in range(size))), size) for size in sizes]

    def check_round_trip(self, uuencode, text=None, html=None):
        files = self.files(self.SIZES)
        args = [arg for path, _ in files for arg in ("--attach", path)]
        if uuencode:
            args.append("--uuencode")
        if text is not None:
            args += ["--text", text]
        if html is not None:
            args += ["--html", html]
        message = self.delivered(*args)
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        parts = message.get_payload()
        leading = parts[: len(parts) - len(files)]
        for (path, size), part in zip(files, parts[len(leading):]):
            original = open(path, "rb").read()
            self.assertEqual(part.get_filename(), os.path.basename(path))
            self.assertEqual(part.get_content_type(), "application/x-dat")
            self.assertEqual(part["Content-Transfer-Encoding"], "x-uuencode" if uuencode else "base64")
            self.assertEqual(part.get_payload(decode=True), original, size)
        return leading

    def test_case5_files_only_base64(self):
        self.assertEqual(self.check_round_trip(uuencode=False), [])

    def test_case5_files_only_uuencode(self):
        self.assertEqual(self.check_round_trip(uuencode=True), [])

    def test_case6_plain_text_then_files(self):
        (plain,) = self.check_round_trip(uuencode=False, text="See attached")
        self.assertEqual(plain.get_payload(), "See attached\r\n")

    def test_case7_html_then_files(self):
        (html,) = self.check_round_trip(uuencode=True, html="<p>See</p>")
        self.assertEqual(html.get_content_type(), "text/html")

    def test_case8_alternative_then_files(self):
        (alternative,) = self.check_round_trip(uuencode=False, text="Plain", html="<b>Rich</b>")
        self.assertEqual(alternative.get_content_type(), "multipart/alternative")
        self.assertEqual([p.get_content_type() for p in alternative.get_payload()], ["text/plain", "text/html"])

    def test_several_megabytes_both_encodings(self):
        data = random.Random(7).randbytes(5 * 1024 * 1024 + 17)
        path = self.write("big.dat", data)
        for extra in ([], ["--uuencode"]):
            message = self.delivered("--attach", path, *extra)
            part = message.get_payload()[0]
            self.assertEqual(part.get_payload(decode=True), data)
            self.recorder.messages.clear()

    def test_name_with_quotes_is_read_whole_by_a_mail_parser(self):
        name = 'x"; filename="evil.exe'
        path = self.write(name, b"data")
        for extra in ([], ["--uuencode"]):
            message = email.message_from_bytes(
                self.delivered_bytes("--attach", path, *extra), policy=email.policy.default)
            (part,) = message.iter_attachments()
            self.assertEqual(part.get_filename(), name)
            self.assertEqual(part.get_param("name"), name)
            self.recorder.messages.clear()

    def test_name_outside_ascii_is_read_back_exactly(self):
        name = "Grüße – Привет.txt"
        path = self.write(name, b"data")
        message = email.message_from_bytes(self.delivered_bytes("--attach", path), policy=email.policy.default)
        (part,) = message.iter_attachments()
        self.assertEqual(part.get_filename(), name)
        self.assertEqual([d for p in message.walk() for d in p.defects], [])


    def test_long_name_outside_ascii_in_lines_readers_take(self):
        """83 three-octet characters (the most a file name holds): every line within 78
        octets, RFC 2231 continuations Python's email joins; x-uuencode's begin line 8-bit
        only when BODY=8BITMIME was declared (EHLO to a server that offers it)."""
        name = "\u20ac" * 83 + ".txt"
        path = self.write(name, b"data\n" * 20)
        for extra, eight_bit in (([], False), (["--uuencode"], False), (["--uuencode", "--ehlo"], True)):
            with self.subTest(extra=extra):
                data = self.delivered_bytes("--attach", path, "--text", "x", *extra)
                stored = self.recorder.messages[-1]
                self.assertEqual("BODY=8BITMIME" in stored["mail_options"], eight_bit)
                self.assertEqual(any(b > 127 for b in data), eight_bit)
                lines = data.split(b"\r\n")  # the begin line cannot fold: it only stays within 998
                self.assertEqual([line for line in lines if len(line) > (998 if line.startswith(b"begin ") else 78)], [])
                message = email.message_from_bytes(data, policy=email.policy.default)
                (part,) = message.iter_attachments()
                self.assertEqual(part.get_filename(), name)
                self.assertEqual(part.get_param("name"), "_.txt")  # the ASCII form for older readers
                self.assertEqual([d for p in message.walk() for d in p.defects], [])
                if "--uuencode" in extra:
                    begin = next(line for line in data.split(b"\r\n") if line.startswith(b"begin 644 "))
                    self.assertEqual(begin, b"begin 644 " + (name.encode() if eight_bit else b"_.txt"))
                self.recorder.messages.clear()


class InternationalAddresses(unittest.TestCase):
    """Addresses outside ASCII against aiosmtpd with and without SMTPUTF8: the domain as its
    A-label (IDNA 2008 through libidn2), a UTF-8 local part intact where offered and a clear
    failure where not, the headers read back by Python's email."""

    def start(self, smtputf8):
        recorder = smtp_server.Recorder()
        port = smtp_server.free_port()
        controller = smtp_server.Controller(recorder, hostname="127.0.0.1", port=port, enable_SMTPUTF8=smtputf8,
                                            server_kwargs={"timeout": 60})
        controller.start()
        self.addCleanup(controller.stop)
        return recorder, port

    def send(self, port, sender, to, *extra):
        return run("--server", "127.0.0.1", "--port", str(port), "--from", sender, "--to", to,
                   "--subject", "Grüße", "--text", "Hallo", *extra)

    def test_each_address_as_the_server_takes_it(self):
        plain, plain_port = self.start(False)
        utf8, utf8_port = self.start(True)

        result = self.send(plain_port, "alice@example.org", "anna@bücher.example")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertTrue(plain.wait(1))
        self.assertEqual(plain.messages[0]["to"], ["anna@xn--bcher-kva.example"])
        stored = email.message_from_bytes(plain.messages[0]["data"], policy=email.policy.default)
        self.assertEqual(stored["To"], "anna@xn--bcher-kva.example")
        self.assertEqual(stored["Subject"], "Grüße")

        result = self.send(plain_port, "josé@example.org", "bob@example.org")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Server does not accept addresses outside ASCII: josé@example.org", result.stdout.decode())
        self.assertEqual(len(plain.messages), 1)

        result = self.send(utf8_port, "josé@example.org", "börje@bücher.example")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertTrue(utf8.wait(1))
        self.assertEqual(utf8.messages[0]["from"], "josé@example.org")
        self.assertEqual(utf8.messages[0]["to"], ["börje@bücher.example"])
        # RFC 6532 headers are UTF-8 text: read as such.
        stored = email.message_from_string(utf8.messages[0]["data"].decode("utf-8"), policy=email.policy.default)
        self.assertEqual([(a.username, a.domain) for a in stored["To"].addresses], [("börje", "bücher.example")])
        self.assertEqual(stored["Subject"], "Grüße")
        self.assertIn(b"Subject: Gr\xc3\xbc\xc3\x9fe\r\n", utf8.messages[0]["data"])
        self.assertEqual([d for part in stored.walk() for d in part.defects], [])


if __name__ == "__main__":
    unittest.main()
