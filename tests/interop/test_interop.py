"""smtpsend against real MTAs (Postfix, Exim, OpenSMTPD, Haraka), each a private instance on 127.0.0.1.

Every case of CASES runs against every server: one smtpsend run, then checks of the exit
status, of what the server stored (parsed with Python's email package, attachments decoded
byte for byte, x-uuencode with uudeview and GNU uudecode), of the envelope recipients (one
stored copy per recipient, and the recipients the server logged at RCPT), and of the server's
log lines of that run (no synchronization, pipelining, syntax or line-length complaint).

Environment: SMTPSEND the client binary (required); INTEROP_WORKDIR scratch folder (default
a new temporary one); INTEROP_DEB_CACHE folder for the downloaded .debs (default
/tmp/smtp-interop-debs); INTEROP_HARAKA_CACHE folder for the npm install of Haraka (default
/tmp/smtp-interop-haraka); both defaults end in -UID for a user other than root.
INTEROP_KEEP=1 keeps a temporary scratch folder. Needs root, or a user with password-less
sudo (the MTAs are started through it). Where no private mount namespace can be made (a plain
chroot), Exim and OpenSMTPD are skipped, saying why.
"""

import email
import email.policy
import email.utils
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from servers import DOMAIN, REFUSED  # noqa: E402

SENDER = "sender@example.org"
TO = "a@" + DOMAIN

PLAIN = "Plain text from the interop test.\n.A line that starts with a dot\n..and two dots\nend\n"
HTML = "<html><body><p>HTML from the <b>interop</b> test.</p>\n<p>Second paragraph.</p></body></html>\n"
_HEAD, _TAIL = "<html><body><p>", "</p></body></html>"
LONG_HTML = _HEAD + "".join("word%04d " % i for i in range(600))[:5000 - len(_HEAD) - len(_TAIL)] + _TAIL
UTF8 = "Grüße aus Köln – ĳ ∑ 日本語 ✓\nZweite Zeile: äöü ß\n"

# Header values that need folding (over 998 octets on one line), quoting or encoding.
LONG_SUBJECT = " ".join("word%04d" % i for i in range(300)) + "."  # 2,700 characters
# 80 Cc entries: Postfix, Exim and Haraka refuse subaddresses (a+1@...), so the four known
# recipients repeat: one Cc header of 80 addresses, 81 RCPT TO. Unfolded it would be a line
# of about 1,280 octets, over the 998 that the servers and readers take.
CC_80 = ["%s@%s" % (servers.KNOWN[i % len(servers.KNOWN)], DOMAIN) for i in range(80)]
SPECIAL_NAME = 'Doe, John "JD" O\'Neil'
UTF8_WORDS = "Grüße aus Köln – Привет"
LONG_HEADER = " ".join("word%04d" % i for i in range(222))[:1992]  # "X-Long: " + this: 2,000
assert len(LONG_SUBJECT) == 2700 and len("X-Long: " + LONG_HEADER) == 2000 and LONG_HEADER[-1] != " "

# Attachment fixtures: names, sizes (none a multiple of 3 or 45) and contents.
ATTACHMENTS = {"random.bin": 1000, "odd.dat": 4097}
BIG = ("big.bin", 3 * 1024 * 1024 + 1)


def case(name, args, exit=0, body=None, attach=(), encoding=None, cc=(), bcc=(), subject=None,
         sender_name="", headers=None, refused=()):
    """One smtpsend run; subject, sender_name and headers ({name: value}) as they must read back;
    refused: Bcc recipients the server refuses while the others get the message (exit 4)."""
    return dict(name=name, args=args + [a for r in refused for a in ("--bcc", r)], exit=exit, body=body or {},
                attach=list(attach), encoding=encoding, cc=list(cc), bcc=list(bcc),
                subject=subject or "Interop " + name, sender_name=sender_name, headers=headers or {},
                refused=list(refused))


def attach_args(names):
    return [a for n in names for a in ("--attach", n)]


CASES = [
    case("plain_text", ["--text", PLAIN], body={"text/plain": PLAIN}),
    case("html", ["--html", HTML], body={"text/html": HTML}),
    case("text_and_html", ["--text", PLAIN, "--html", HTML],
         body={"text/plain": PLAIN, "text/html": HTML}),
    case("attachments_base64", ["--text", PLAIN] + attach_args(ATTACHMENTS),
         body={"text/plain": PLAIN}, attach=ATTACHMENTS, encoding="base64"),
    case("attachments_uuencode", ["--text", PLAIN, "--uuencode"] + attach_args(ATTACHMENTS),
         body={"text/plain": PLAIN}, attach=ATTACHMENTS, encoding="x-uuencode"),
    case("to_cc_bcc_lists", ["--text", PLAIN, "--cc", " b@%s; ;c@%s;;" % (DOMAIN, DOMAIN),
                             "--bcc", "d@%s " % DOMAIN],
         body={"text/plain": PLAIN}, cc=["b@" + DOMAIN, "c@" + DOMAIN], bcc=["d@" + DOMAIN]),
    case("last_recipient_refused", ["--text", PLAIN, "--cc", "b@%s;%s" % (DOMAIN, REFUSED)], exit=1),
    # --allow-partial: the refused recipient is passed over, the others get the message.
    case("partial_delivery", ["--text", PLAIN, "--allow-partial", "--cc", "b@" + DOMAIN], exit=4,
         cc=["b@" + DOMAIN], refused=[REFUSED], body={"text/plain": PLAIN}),
    case("over_size_limit", ["--text", PLAIN, "--attach", BIG[0]], exit=1),
    case("long_html_line", ["--html", LONG_HTML], body={"text/html": LONG_HTML}),
    case("utf8_text", ["--text", UTF8, "--text-charset", "utf-8"], body={"text/plain": UTF8}),
    # Headers past one line, with specials, with non-ASCII text (the default charset).
    case("long_subject", ["--text", PLAIN], subject=LONG_SUBJECT, body={"text/plain": PLAIN}),
    case("cc_80_addresses", ["--text", PLAIN, "--cc", ";".join(CC_80)], cc=CC_80,
         body={"text/plain": PLAIN}),
    case("sender_name_specials", ["--text", PLAIN, "--sender-name", SPECIAL_NAME],
         sender_name=SPECIAL_NAME, body={"text/plain": PLAIN}),
    case("utf8_headers", ["--text", UTF8_WORDS, "--sender-name", UTF8_WORDS], subject=UTF8_WORDS,
         sender_name=UTF8_WORDS, body={"text/plain": UTF8_WORDS}),
    case("long_extra_header", ["--text", PLAIN, "--header", "X-Long: " + LONG_HEADER],
         headers={"X-Long": LONG_HEADER}, body={"text/plain": PLAIN}),
]

# Per server: a log line of a run that shows why a message was refused.
REFUSAL_LOG = {
    "last_recipient_refused": {
        "postfix": r"reject: RCPT .*<%s>" % re.escape(REFUSED),
        "exim": r"rejected RCPT <%s>" % re.escape(REFUSED),
        "opensmtpd": r"failed-command .*%s.*550" % re.escape(REFUSED),
        "haraka": r"\] S: 550 <%s>: recipient unknown" % re.escape(REFUSED),
    },
    "over_size_limit": {
        "postfix": r"queue file size limit exceeded|exceeds size limit|552 5\.3\.4",
        "exim": r"message too big",
        "opensmtpd": r"552|too large|too big",
        "haraka": r"exceeded max size of %d" % servers.SIZE_LIMIT,
    },
}

_workdir = None
_created_workdir = False


def setUpModule():
    global _workdir, _created_workdir
    if os.environ.get("INTEROP_WORKDIR"):
        _workdir = os.path.abspath(os.environ["INTEROP_WORKDIR"])
        os.makedirs(_workdir, exist_ok=True)
    else:
        _workdir = tempfile.mkdtemp(prefix="smtp-interop-")
        _created_workdir = True
    # The daemons' unprivileged users must reach their configs, spools and mail folders.
    os.chmod(_workdir, 0o755)
    files = os.path.join(_workdir, "files")
    os.makedirs(files, exist_ok=True)
    rng = random.Random(20240601)
    for name, size in list(ATTACHMENTS.items()) + [BIG]:
        with open(os.path.join(files, name), "wb") as f:
            f.write(rng.randbytes(size))


def tearDownModule():
    if _created_workdir:
        servers.remove_workdir(_workdir)


def normalized(text):
    return text.replace("\r\n", "\n").rstrip("\n")


class InteropCases(servers.ServerCases):
    """Runs each of CASES against cls.server, started once for the class."""

    # -- one run -----------------------------------------------------------------------------

    def send(self, c):
        srv = self.server
        srv.clear_mail()
        mark = srv.log_mark()
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(srv.port),
                "--from", SENDER, "--to", TO, "--subject", c["subject"],
                "--timeout", "60"] + c["args"]
        try:
            r = subprocess.run(argv, cwd=os.path.join(_workdir, "files"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
            out = r.stdout.decode("utf-8", "replace")
            code = r.returncode
        except subprocess.TimeoutExpired as e:
            out = (e.output or b"").decode("utf-8", "replace")
            code = "timeout"
        idle = srv.wait_idle(30)
        lines = srv.log_since(mark)
        context = "\n--- smtpsend ---\n%s\n--- %s log of the run ---\n%s" % (
            servers.tail(out, 40), srv.name, "\n".join(lines[-60:]))
        self.assertTrue(idle, "%s still holds queued mail after 30 s%s" % (srv.name, context))
        return code, lines, context

    def run_case(self, c):
        code, lines, context = self.send(c)
        self.assertEqual(code, c["exit"], "exit status" + context)
        bad = [line for line in lines if servers.PROTOCOL_COMPLAINT.search(line)]
        self.assertEqual(bad, [], "server log reports a protocol problem" + context)
        stored = self.server.deliveries()
        for refused in c["refused"]:
            pattern = REFUSAL_LOG["last_recipient_refused"][self.server.name].replace(re.escape(REFUSED),
                                                                                     re.escape(refused))
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            "no log line matches %r" % pattern + context)
            self.assertRegex(context, r"(?m)^  %s: 5\d\d " % re.escape(refused), "the refusal named" + context)
        if c["exit"] not in (0, 4):
            self.assertEqual(stored, {}, "a refused message was stored" + context)
            pattern = REFUSAL_LOG[c["name"]][self.server.name]
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            "no log line matches %r" % pattern + context)
            return
        envelope = [TO] + c["cc"] + c["bcc"]  # one RCPT TO each, repeats included
        self.assertEqual(sorted(stored), sorted(set(envelope)), "recipients stored" + context)
        for rcpt, paths in stored.items():
            copies = envelope.count(rcpt) if self.server.copy_per_rcpt else 1
            self.assertEqual(len(paths), copies, "copies stored for %s" % rcpt + context)
        self.assertEqual(sorted(self.server.accepted_rcpts(lines)), sorted(envelope),
                         "recipients accepted at RCPT" + context)
        for rcpt, paths in sorted(stored.items()):
            for path in paths:
                with self.subTest(recipient=rcpt, copy=os.path.basename(path)):
                    self.check_message(c, rcpt, path)

    # -- one stored message --------------------------------------------------------------------

    def check_message(self, c, rcpt, path):
        with open(path, "rb") as f:
            raw = f.read()
        long_lines = [n for n, line in enumerate(raw.split(b"\n"), 1) if len(line.rstrip(b"\r")) > 998]
        self.assertEqual(long_lines, [], "lines over 998 octets in %s" % path)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        where = "\n--- %s ---\n%s" % (path, raw[:4000].decode("utf-8", "replace"))

        # (Exim names a recipient given at RCPT n times n times in one copy's header.)
        named = email.utils.getaddresses([str(msg[self.server.recipient_header] or "")])
        self.assertEqual({a.lower() for _, a in named}, {rcpt}, "server's envelope recipient header" + where)
        for part in msg.walk():
            self.assertEqual(part.defects, [], "MIME defects in %s" % part.get_content_type() + where)
            self.assertEqual([(n, v.defects) for n, v in part.items() if v.defects], [],
                             "header defects in %s" % part.get_content_type() + where)
        # Each header once, reading back (unfolded, decoded) exactly what was given.
        expected = {"To": [("", TO)], "From": [(c["sender_name"], SENDER)], "Subject": c["subject"]}
        if c["cc"]:
            expected["Cc"] = [("", a) for a in c["cc"]]
        expected.update(c["headers"])
        for name, want in expected.items():
            self.assertEqual(len(msg.get_all(name, [])), 1, "%s headers" % name + where)
            value = msg[name]
            got = str(value) if isinstance(want, str) else [(a.display_name, a.addr_spec) for a in value.addresses]
            self.assertEqual(got, want, name + where)
        if not c["cc"]:
            self.assertIsNone(msg.get("Cc"), "Cc" + where)
        self.assertIsNone(msg.get("Bcc"), "a Bcc header was sent" + where)
        for hidden in c["bcc"]:
            self.assertNotIn(hidden, str(msg.get("To", "")) + str(msg.get("Cc", "")), where)
        leaves = [p for p in msg.walk() if not p.is_multipart()]
        attachments = [p for p in leaves if p.get_filename()]
        texts = [p for p in leaves if not p.get_filename()]
        self.assertEqual(sorted(p.get_content_type() for p in texts), sorted(c["body"]), "text parts" + where)
        for p in texts:
            self.assertEqual(normalized(p.get_content()), normalized(c["body"][p.get_content_type()]),
                             "%s content" % p.get_content_type() + where)
        if len(texts) > 1:
            parents = [q for q in msg.walk() if q.is_multipart() and all(t in q.get_payload() for t in texts)]
            self.assertTrue(parents and parents[-1].get_content_type() == "multipart/alternative",
                            "text and HTML are not alternatives" + where)

        self.assertEqual([os.path.basename(p.get_filename()) for p in attachments], c["attach"],
                         "attachments" + where)
        for p in attachments:
            self.assertEqual(p.get("Content-Transfer-Encoding", "").lower(), c["encoding"], where)
        if c["encoding"] == "base64":
            for p in attachments:
                self.assertEqual(p.get_payload(decode=True), self.fixture(p.get_filename()),
                                 "base64 %s" % p.get_filename())
        elif c["encoding"] == "x-uuencode":
            self.check_uudeview(path, c["attach"])
            for p in attachments:
                self.check_uudecode(p, os.path.basename(p.get_filename()))

    def fixture(self, name):
        with open(os.path.join(_workdir, "files", os.path.basename(name)), "rb") as f:
            return f.read()

    def check_uudeview(self, path, names):
        out = tempfile.mkdtemp(dir=_workdir, prefix="uudeview-")
        try:
            r = subprocess.run(["uudeview", "-i", "-o", "-q", "-p", out + "/", path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            # uudeview also writes out base64 text parts (as UNKNOWN.nnn); only names matter.
            decoded = os.listdir(out)
            self.assertTrue(set(names) <= set(decoded),
                            "uudeview decoded %s: %s" % (decoded, r.stdout.decode("utf-8", "replace")))
            for n in names:
                with open(os.path.join(out, n), "rb") as f:
                    self.assertEqual(f.read(), self.fixture(n), "uudeview %s" % n)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def check_uudecode(self, part, name):
        encoded = part.get_payload(decode=False)
        self.assertRegex(encoded, r"(?m)^begin [0-7]{3} .*%s\s*$" % re.escape(name), "begin line")
        out = os.path.join(_workdir, "uudecode.out")
        r = subprocess.run(["uudecode", "-o", out], input=encoded.encode("utf-8", "surrogateescape"),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        try:
            self.assertEqual(r.returncode, 0, "uudecode: %s" % r.stdout.decode("utf-8", "replace"))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.fixture(name), "uudecode %s" % name)
        finally:
            if os.path.exists(out):
                os.remove(out)


servers.add_cases(InteropCases, CASES)


class PostfixTest(InteropCases, unittest.TestCase):
    server_name = "Postfix"

    @classmethod
    def make_server(cls):
        return servers.Postfix(_workdir)


class EximTest(InteropCases, unittest.TestCase):
    server_name = "Exim"

    @classmethod
    def make_server(cls):
        servers.require_mount_namespace()  # before fetching the packages
        return servers.Exim(_workdir, servers.debroot(_workdir))


class OpenSmtpdTest(InteropCases, unittest.TestCase):
    server_name = "OpenSMTPD"

    @classmethod
    def make_server(cls):
        servers.require_mount_namespace()
        return servers.OpenSmtpd(_workdir, servers.debroot(_workdir))


class HarakaTest(InteropCases, unittest.TestCase):
    server_name = "Haraka"

    @classmethod
    def make_server(cls):
        return servers.Haraka(_workdir, os.environ.get("INTEROP_HARAKA_CACHE", servers.HARAKA_CACHE))


if __name__ == "__main__":
    unittest.main()
