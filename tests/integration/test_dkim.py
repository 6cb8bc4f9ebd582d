"""DKIM-signed messages from smtpsend, as aiosmtpd stored them, verified by dkimpy and by
mailauth (tests/integration/dkim_verify.py), rsa-sha256 and ed25519-sha256: bodies that need
dot-stuffing, folded headers, the 8BITMIME path, attachments; a copy with its body or a
signed header changed must fail both. List-Unsubscribe is among the signed fields. Keys and
names the signer cannot use are usage errors before anything connects."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
import dkim_verify  # noqa: E402
from test_smtpsend import WithServer, run  # noqa: E402

DOTS = "First line\n.a line that starts with a dot\n..two dots\n.\nend   \n\n\n\n"
UTF8 = "Grüße aus Köln – ĳ ∑ 日本語 ✓\n.Zweite Zeile: äöü ß  \n"
LONG_SUBJECT = " ".join("word%03d" % i for i in range(60))

_keys = {}
_key_folder = tempfile.mkdtemp(prefix="dkim-keys-")


def tearDownModule():
    shutil.rmtree(_key_folder, ignore_errors=True)  # private keys


def keys():
    """One RSA-2048 and one Ed25519 key for the whole run."""
    if not _keys:
        for algorithm in ("rsa-sha256", "ed25519-sha256"):
            _keys[algorithm] = dkim_verify.Key(_key_folder, algorithm)
    return _keys


CASES = [
    ("dots_and_trailing_lines", ["--text", DOTS]),
    ("folded_headers", ["--text", "Hello", "--subject", LONG_SUBJECT, "--cc", "; ".join(
        "c%02d@example.org" % i for i in range(12)), "--reply-to", "Help Desk <help@example.org>",
        "--sender-name", "Doe, Jane"]),
    ("eight_bit_mime", ["--ehlo", "--text", UTF8, "--subject", "Grüße"]),
    ("html_and_attachment", ["--text", DOTS, "--html", "<p>hi</p>\n.<p>dot</p>"]),
    # x-uuencode writes a zero as a blank: relaxed canonicalization must see those lines.
    ("uuencoded_attachment", ["--text", "Hi", "--uuencode"]),
    ("simple_canonicalization", ["--text", DOTS, "--dkim-canonicalization", "simple/simple"]),
    ("list_unsubscribe", ["--text", "Bye", "--list-unsubscribe", "mailto:leave@example.org,https://example.org/u?id=1"]),
    ("inline_image_and_invitation", ["--text", "Hi", "--html", '<p><img src="cid:logo.png"></p>']),
]

INVITATION = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
              b"UID:1@example.org\r\nDTSTAMP:20270102T120000Z\r\nDTSTART:20270105T100000Z\r\n"
              b"SUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


class Signed(WithServer):
    def test_both_verifiers_pass_and_a_tampered_copy_fails(self):
        for algorithm, key in keys().items():
            for name, args in CASES:
                with self.subTest(algorithm=algorithm, case=name):
                    if name in ("html_and_attachment", "uuencoded_attachment"):
                        args = args + ["--attach", self.write("data.bin", os.urandom(70001))]
                    if name == "inline_image_and_invitation":
                        args = args + ["--inline", self.write("logo.png", os.urandom(5000)),
                                       "--ics", self.write("invite.ics", INVITATION)]
                    count = len(self.recorder.messages)
                    result = self.send(*key.options(), *args)
                    self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
                    self.assertTrue(self.recorder.wait(count + 1))
                    stored = self.recorder.messages[-1]
                    message = stored["data"]
                    self.assertTrue(message.startswith(b"DKIM-Signature: v=1; a=" + algorithm.encode()),
                                    message[:200])
                    if name == "eight_bit_mime":
                        self.assertIn("BODY=8BITMIME", stored["mail_options"])
                        self.assertIn(b"Content-Transfer-Encoding: 8bit", message)
                    if name == "list_unsubscribe":
                        self.assertIn(b"List-Unsubscribe: <mailto:leave@example.org>, "
                                      b"<https://example.org/u?id=1>\r\n"
                                      b"List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n", message)
                        self.assertIn(b":list-unsubscribe:list-unsubscribe-post;", message.replace(b"\r\n", b""))
                    self.assertTrue(dkim_verify.dkimpy_verifies(message, [key]), "dkimpy")
                    self.assertEqual(dkim_verify.mailauth_results(message, [key])[0]["status"], "pass")
                    for tampered in (dkim_verify.tampered_body(message),
                                     message.replace(b"\r\nTo: bob@", b"\r\nTo: eve@", 1)):
                        self.assertNotEqual(tampered, message)
                        self.assertFalse(dkim_verify.dkimpy_verifies(tampered, [key]), "dkimpy, tampered")
                        self.assertFalse(dkim_verify.mailauth_verifies(tampered, [key]), "mailauth, tampered")

    def test_large_attachment_is_signed_in_bounded_memory(self):
        """The body hash streams: a 200 MB attachment costs smtpsend no more memory signed than
        unsigned (both far under the file's size)."""
        path = os.path.join(self.dir.name, "big.bin")
        with open(path, "wb") as f:
            for _ in range(200):
                f.write(os.urandom(1 << 20))
        key = keys()["ed25519-sha256"]
        peaks = {}
        for signed in (False, True):
            options = key.options() if signed else []
            r = subprocess.run(["/usr/bin/time", "-f", "%M", dkim_verify_smtpsend(), "--server", "127.0.0.1",
                                "--port", str(self.port), "--from", "alice@example.org", "--to", "bob@example.org",
                                "--text", "big", "--attach", path, "--timeout", "300", *options],
                               capture_output=True, timeout=320)
            self.assertEqual(r.returncode, 0, r.stderr.decode()[-2000:])
            peaks[signed] = int(r.stderr.decode().strip().splitlines()[-1])  # KiB
        self.assertTrue(self.recorder.wait(2, timeout=120))
        self.assertLess(peaks[True], 64 * 1024, peaks)
        self.assertLess(peaks[True], peaks[False] + 8 * 1024, peaks)
        self.assertTrue(dkim_verify.dkimpy_verifies(self.recorder.messages[-1]["data"], [key]))


class OpenSslOnDemand(WithServer):
    """smtpsend loads OpenSSL when a send first needs it (signing here, TLS in the TLS
    suite), not at start-up: a plain send never maps it, a signed one does and is verified."""

    def test_loaded_only_by_the_send_that_signs(self):
        key = keys()["rsa-sha256"]
        for options, loads in (([], False), (key.options(), True)):
            with self.subTest(signed=loads):
                count = len(self.recorder.messages)
                env = dict(os.environ, LD_DEBUG="files")
                r = subprocess.run([dkim_verify_smtpsend(), "--server", "127.0.0.1", "--port", str(self.port),
                                    "--from", "alice@example.org", "--to", "bob@example.org", "--text", "hi",
                                    *options], capture_output=True, timeout=60, env=env)
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode()[-2000:])
                self.assertTrue(self.recorder.wait(count + 1))
                opened = [line for line in r.stderr.decode().splitlines() if "file=libcrypto.so" in line]
                self.assertEqual(bool(opened), loads, opened)
                if loads:
                    self.assertTrue(dkim_verify.dkimpy_verifies(self.recorder.messages[-1]["data"], [key]))


def dkim_verify_smtpsend():
    from test_smtpsend import SMTPSEND
    return SMTPSEND


class UsageErrors(unittest.TestCase):
    """What the signer cannot use stops smtpsend before it connects: exit 2, naming it."""

    def test_refused_before_connecting(self):
        key = keys()["rsa-sha256"]
        folder = tempfile.mkdtemp(prefix="dkim-bad-")
        self.addCleanup(shutil.rmtree, folder, True)
        short = dkim_verify.Key(folder, "rsa-sha256", bits=512)
        base = ["--server", "127.0.0.1", "--port", "1", "--from", "a@example.org", "--to", "b@example.org"]
        cases = [
            (["--dkim-domain", "exa mple.org", "--dkim-selector", "s", "--dkim-key", key.path],
             "bad value for --dkim-domain: exa mple.org"),
            (["--dkim-domain", "example.org", "--dkim-selector", "s;x", "--dkim-key", key.path],
             "bad value for --dkim-selector: s;x"),
            (["--dkim-domain", "example.org", "--dkim-selector", "s", "--dkim-key", "/nonexistent/k.pem"],
             "cannot read /nonexistent/k.pem"),
            (["--dkim-domain", "example.org", "--dkim-selector", "s", "--dkim-key", short.path],
             "shorter than 1024 bits"),
            (["--dkim-domain", "example.org", "--dkim-selector", "s", "--dkim-key", key.path,
              "--dkim-algorithm", "ed25519-sha256"], "not of the kind DkimAlgorithm signs with"),
            (["--dkim-domain", "example.org", "--dkim-key", key.path], "--dkim-selector and --dkim-key together"),
            (["--dkim-algorithm", "rsa-sha1"], "bad value for --dkim-algorithm: rsa-sha1"),
            # Signing reads the message before it goes; standard input can be read once.
            (["--dkim-domain", "example.org", "--dkim-selector", "s", "--dkim-key", key.path,
              "--attach-stdin", "data.bin"], "a DKIM signature needs the message before it goes"),
            (["--list-unsubscribe", "https://x.example/u>\r\nBcc: all@example.org"], "bad value for --list-unsubscribe"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*base, *args, timeout=30)
                self.assertEqual(r.returncode, 2, r.stdout.decode() + r.stderr.decode())
                self.assertIn(message, r.stderr.decode())
                self.assertNotIn(b"PRIVATE KEY", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
