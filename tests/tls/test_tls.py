"""smtpsend with STARTTLS, implicit TLS and AUTH against aiosmtpd and a private Postfix.

Every case of CASES runs against every server set of tls_servers.py: one smtpsend run with
--events, then checks of the exit status, of the LastError numbers, of what the server
stored (parsed with Python's email package; sent over TLS by the authenticated user), of
how many AUTH commands the server saw (none where the client must stop before it) and that
no form of the password shows in the client's output. A listener that never answers checks
--reply-timeout.

Environment: SMTPSEND the client binary (required); TLS_KEEP=1 keeps the scratch folder.
Needs root, or a user with password-less sudo (Postfix is started through it).
"""

import base64
import email
import email.policy
import email.utils
import os
import re
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_servers  # noqa: E402
import servers  # noqa: E402  (on the path through tls_servers)
from tls_servers import DOMAIN, PASSWORD, USER  # noqa: E402

SENDER = "sender@example.org"
TO = "a@" + DOMAIN
TEXT = "Plain text over TLS.\n.A line that starts with a dot\nend\n"
WRONG_PASSWORD = "n0tTheP4ss"

# Every form in which a password could leak: as is, base64 alone (LOGIN), base64 of PLAIN.
SECRETS = [s for p in (PASSWORD, WRONG_PASSWORD)
           for s in (p, base64.b64encode(p.encode()).decode(),
                     base64.b64encode(("\0%s\0%s" % (USER, p)).encode()).decode())]


def case(name, endpoint, args, password=None, exit=0, last_error=None, auth=False, text=None):
    """password: None or ("file" | "env", the password). auth: the server sees AUTH (else none).
    text: the LastError text that goes with last_error."""
    return dict(name=name, endpoint=endpoint, args=args, password=password, exit=exit,
                last_error=last_error, auth=auth, text=text)


CA = "@CA@"  # replaced by the test CA's path
GOOD_FILE = ("file", PASSWORD)
GOOD_ENV = ("env", PASSWORD)
LOGIN = ["--user", USER]
PLAIN_SMTP = "TLS handshake failed: the server speaks plain SMTP; use STARTTLS (port 587)"
EXPECTS_TLS = "No greeting from the server: it expects TLS from the first byte; use SecurityImplicitTls (port 465)"

CASES = [
    case("starttls_auth_delivers", "starttls", ["--starttls", "--cafile", CA] + LOGIN,
         GOOD_FILE, auth=True),
    case("implicit_tls_auth_delivers", "tls", ["--tls", "--cafile", CA] + LOGIN, GOOD_ENV, auth=True),
    case("wrong_password_refused", "starttls", ["--starttls", "--cafile", CA] + LOGIN,
         ("env", WRONG_PASSWORD), exit=1, last_error=535, auth=True),
    case("wrong_password_implicit_tls", "tls", ["--tls", "--cafile", CA] + LOGIN,
         ("file", WRONG_PASSWORD), exit=1, last_error=535, auth=True),
    case("no_credentials_not_accepted", "starttls", ["--starttls", "--cafile", CA], exit=1),
    # The test CA is not in the system's trust store.
    case("untrusted_certificate", "starttls", ["--starttls"] + LOGIN, GOOD_FILE, exit=1),
    case("untrusted_certificate_implicit_tls", "tls", ["--tls"] + LOGIN, GOOD_ENV, exit=1),
    case("wrong_host_name", "wrong_name", ["--starttls", "--cafile", CA] + LOGIN, GOOD_FILE, exit=1),
    case("wrong_host_name_insecure", "wrong_name", ["--starttls", "--insecure"] + LOGIN, GOOD_FILE,
         auth=True),
    case("starttls_not_offered", "plain", ["--starttls", "--cafile", CA] + LOGIN, GOOD_ENV, exit=1),
    # The wrong TLS mode: TLS from the first byte to a plain greeting, STARTTLS to a server
    # that waits for the client's hello (found once the greeting wait is over).
    case("implicit_tls_to_a_plain_server", "plain", ["--tls", "--cafile", CA] + LOGIN, GOOD_ENV, exit=1,
         last_error=102, text=PLAIN_SMTP),
    case("starttls_to_an_implicit_tls_server", "tls", ["--starttls", "--cafile", CA, "--reply-timeout", "1"] + LOGIN,
         GOOD_ENV, exit=1, last_error=10060, text=EXPECTS_TLS),
]

_workdir = None
_certs = None


def setUpModule():
    global _workdir, _certs
    _workdir, _certs = tls_servers.module_folder("smtp-tls-")


def tearDownModule():
    tls_servers.remove_module_folder(_workdir)



def client_env(password_env=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SMTPSEND_PASSWORD", "SSL_CERT_FILE", "SSL_CERT_DIR")}
    if password_env is not None:
        env["SMTPSEND_PASSWORD"] = password_env
    return env


def smtpsend(argv, env, timeout=90):
    """(exit status or "timeout", stdout, stderr, seconds)."""
    started = time.monotonic()
    try:
        r = subprocess.run(argv, cwd=_workdir, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        code, out, err = r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired as e:
        code, out, err = "timeout", e.stdout or b"", e.stderr or b""
    return (code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
            time.monotonic() - started)


def last_errors(events):
    return [int(m.group(1)) for m in re.finditer(r"(?m)^LastError (\d+)\b", events)]


class TlsCases(servers.ServerCases):
    """Runs each of CASES against cls.server, started once for the class."""

    def run_case(self, c):
        srv = self.server
        args = [_certs.ca if a == CA else a for a in c["args"]]
        password_env = None
        if c["password"]:
            how, password = c["password"]
            if how == "file":
                path = os.path.join(_workdir, "password")
                with open(path, "w") as f:
                    f.write(password)
                args += ["--password-file", path]
            else:
                password_env = password
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(srv.ports[c["endpoint"]]),
                "--from", SENDER, "--to", TO, "--subject", "TLS " + c["name"], "--text", TEXT,
                "--timeout", "60", "--events"] + args
        mark = srv.mark()
        code, out, err, _ = smtpsend(argv, client_env(password_env))
        messages, auth = srv.settle(mark)
        context = "\n--- %s ---\n--- events ---\n%s\n--- stderr ---\n%s" % (
            " ".join(argv[1:]), servers.tail(out), servers.tail(err, 20))

        self.assertEqual(code, c["exit"], "exit status" + context)
        for secret in SECRETS:
            self.assertNotIn(secret, out, "a form of a password in the events output" + context)
            self.assertNotIn(secret, err, "a form of a password on standard error" + context)
        if c["last_error"] is not None:
            self.assertIn(c["last_error"], last_errors(out), "LastError numbers" + context)
        if c["text"] is not None:
            self.assertIn('LastError %d "%s"' % (c["last_error"], c["text"]), out, "LastError text" + context)
        if c["auth"]:
            self.assertGreater(auth, 0, "the server saw no AUTH command" + context)
        else:
            self.assertEqual(auth, 0, "AUTH commands the server saw" + context)
        if c["exit"] != 0:
            self.assertEqual(messages, [], "a message was stored" + context)
            return
        self.assertEqual(len(messages), 1, "messages stored" + context)
        self.check_message(c, messages[0], context)

    def check_message(self, c, stored, context):
        self.assertEqual(stored["user"], USER, "authenticated user" + context)
        self.assertTrue(stored["tls"], "message not received over TLS" + context)
        raw = stored["data"]
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        where = context + "\n--- stored ---\n%s" % raw[:3000].decode("utf-8", "replace")
        self.assertEqual(str(msg.get("Subject", "")), "TLS " + c["name"], "Subject" + where)
        self.assertEqual([a for _, a in email.utils.getaddresses([str(msg.get("From", ""))])],
                         [SENDER], "From" + where)
        self.assertEqual([a for _, a in email.utils.getaddresses([str(msg.get("To", ""))])],
                         [TO], "To" + where)
        for part in msg.walk():
            self.assertEqual(part.defects, [], "MIME defects" + where)
        body = msg.get_body(preferencelist=("plain",))
        self.assertIsNotNone(body, "no text/plain part" + where)
        self.assertEqual(body.get_content().replace("\r\n", "\n").rstrip("\n"), TEXT.rstrip("\n"),
                         "text" + where)


servers.add_cases(TlsCases, CASES)


class AiosmtpdTest(TlsCases, unittest.TestCase):
    server_name = "aiosmtpd"

    @classmethod
    def make_server(cls):
        return tls_servers.Aiosmtpd(_certs)


class PostfixTest(TlsCases, unittest.TestCase):
    server_name = "Postfix"

    @classmethod
    def make_server(cls):
        return tls_servers.Postfix(_workdir, _certs)


class CertificateChecks(unittest.TestCase):
    """Each failed certificate check gives a text of its own, naming the certificates it was
    checked against; a certificate that names its host only in the subject CN is refused."""

    def setUp(self):
        self.smtpsend = os.environ.get("SMTPSEND")
        self.servers = []
        self.addCleanup(lambda: [c.stop() for c in self.servers])

    def serve(self, cert, key):
        port = tls_servers.free_port()
        c = tls_servers.Controller(tls_servers.smtp_server.Recorder(), hostname="127.0.0.1", port=port,
                                   ssl_context=tls_servers.server_context(cert, key))
        c.start()
        self.servers.append(c)
        return port

    def failure_text(self, port, host, *args):
        argv = [self.smtpsend, "--server", host, "--port", str(port), "--tls", "--from", SENDER, "--to", TO,
                "--text", "x", "--timeout", "30", "--events", *args]
        code, out, err, _ = smtpsend(argv, client_env())
        self.assertEqual(code, 1, out + err)
        texts = re.findall(r'(?m)^LastError 102 "(.*)"$', out)
        self.assertEqual(len(texts), 1, out)
        return texts[0]

    def test_each_failed_check_says_which(self):
        folder = os.path.join(_workdir, "checks")
        expired = tls_servers.signed_cert(_certs, folder, "expired", "localhost", ["localhost"], expired=True)
        cn_only = tls_servers.signed_cert(_certs, folder, "cn-only", "localhost", [])
        cases = {
            "untrusted": self.failure_text(self.serve(_certs.cert, _certs.key), "localhost"),
            "wrong name": self.failure_text(self.serve(_certs.wrong_cert, _certs.wrong_key), "localhost",
                                            "--cafile", _certs.ca),
            "expired": self.failure_text(self.serve(*expired), "localhost", "--cafile", _certs.ca),
            "name only in the CN": self.failure_text(self.serve(*cn_only), "localhost", "--cafile", _certs.ca),
        }
        for check, text in cases.items():
            with self.subTest(check=check):
                self.assertTrue(text.startswith("TLS handshake failed: certificate verify failed: "), text)
                self.assertIn("system's trust store" if check == "untrusted" else "CA " + _certs.ca, text)
        self.assertIn("expired", cases["expired"])
        self.assertIn("mismatch", cases["wrong name"])
        self.assertIn("mismatch", cases["name only in the CN"])
        self.assertEqual(len(set(t.split(" (")[0] for t in (cases["untrusted"], cases["wrong name"], cases["expired"]))), 3,
                         cases)


class WrongTlsModeHints(unittest.TestCase):
    """What a person reads when the TLS mode does not fit the server (aiosmtpd): the library's
    text, a hint naming smtpsend's own option, exit status 1, well before --timeout. Without
    --reply-timeout the greeting wait ends 4 s before --timeout, so the hint comes in time."""

    @classmethod
    def setUpClass(cls):
        cls.smtpsend = os.environ.get("SMTPSEND")
        cls.server = tls_servers.Aiosmtpd(_certs)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_wrong_mode_is_named_with_the_option_that_fits(self):
        plain_hint = "hint: the server speaks plain SMTP on this port: try --starttls (port 587)"
        tls_hint = "hint: the server expects TLS from the first byte: try --tls (port 465)"
        # The lower bounds show which wait ended it; the upper ones only that --timeout did not.
        cases = [  # endpoint, options, text, hint, (at least, at most) seconds
            ("plain", ["--tls", "--timeout", "30"], PLAIN_SMTP, plain_hint, (0, 25)),
            ("tls", ["--starttls", "--reply-timeout", "1", "--timeout", "30"], EXPECTS_TLS, tls_hint, (0.9, 25)),
            ("tls", ["--reply-timeout", "1", "--timeout", "30"], EXPECTS_TLS, tls_hint, (0.9, 25)),
            ("tls", ["--starttls", "--timeout", "8"], EXPECTS_TLS, tls_hint, (3.9, 8)),
        ]
        for endpoint, options, text, hint, (least, most) in cases:
            with self.subTest(endpoint=endpoint, options=options):
                argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(self.server.ports[endpoint]),
                        "--from", SENDER, "--to", TO, "--text", TEXT, "--cafile", _certs.ca, *options]
                code, out, err, seconds = smtpsend(argv, client_env(), timeout=40)
                context = "\n--- %s ---\n%s\n--- stderr ---\n%s" % (" ".join(argv[1:]), out, servers.tail(err, 20))
                self.assertEqual(code, 1, "exit status" + context)
                lines = out.splitlines()
                self.assertIn("Message not sent: error %d: %s" % (102 if endpoint == "plain" else 10060, text), lines,
                              context)
                self.assertEqual(lines[-1], hint, context)
                self.assertGreaterEqual(seconds, least, context)
                self.assertLess(seconds, most, "took %.1f s" % seconds + context)


class ReplyTimeoutTest(unittest.TestCase):
    """A server that accepts the connection and never sends its greeting."""

    def setUp(self):
        self.smtpsend = os.environ.get("SMTPSEND")
        if not self.smtpsend or not os.access(self.smtpsend, os.X_OK):
            self.fail("SMTPSEND must name the smtpsend binary (got %r)" % self.smtpsend)
        self.listener = tls_servers.SilentListener()
        self.addCleanup(self.listener.stop)

    def test_reply_timeout(self):
        for mode in ([], ["--starttls", "--cafile", _certs.ca]):
            with self.subTest(mode=mode):
                argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(self.listener.port),
                        "--from", SENDER, "--to", TO, "--subject", "silent", "--text", TEXT,
                        "--reply-timeout", "1", "--timeout", "30", "--events"] + mode
                before = self.listener.accepted
                code, out, err, seconds = smtpsend(argv, client_env(), timeout=40)
                context = "\n--- %s ---\n--- events ---\n%s\n--- stderr ---\n%s" % (
                    " ".join(argv[1:]), servers.tail(out), servers.tail(err, 20))
                self.assertEqual(code, 1, "exit status" + context)
                self.assertEqual(self.listener.accepted, before + 1, "connections" + context)
                self.assertIn(10060, last_errors(out), "LastError numbers" + context)
                # The TLS probe after the silent greeting wait heard nothing: the timeout's own text.
                self.assertIn('LastError 10060 "No reply from the server within the reply timeout"', out, context)
                self.assertGreaterEqual(seconds, 0.9, "ended before the reply timeout" + context)
                self.assertLess(seconds, 8, "took %.1f s" % seconds + context)


if __name__ == "__main__":
    unittest.main()
