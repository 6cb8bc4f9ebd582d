"""smtpsend --ehlo against Postfix and Exim offering PIPELINING, SIZE, SMTPUTF8 (and Postfix
ENHANCEDSTATUSCODES), each a private instance on 127.0.0.1 with a second port that offers all
but SMTPUTF8 and a third that offers CHUNKING too (servers.PostfixEhlo, servers.EximEhlo).

Every case of CASES runs against both: one smtpsend run with --events, then checks of the exit
status, the LastError numbers, the Outcome text, what was stored for whom (the envelope
recipient header the server added and the To header, as bytes), the log lines the run must
have left and that the server logged no complaint (a synchronization or pipelining error
among them: Exim keeps smtp_enforce_sync on, Postfix smtpd_forbid_unauth_pipelining).

Environment: SMTPSEND the client binary (required); INTEROP_WORKDIR the folder to make the
scratch folder in (default the system's temporary folder); INTEROP_DEB_CACHE as for
test_interop.py; INTEROP_KEEP=1 keeps the scratch folder. Needs root, or a user with
password-less sudo; where no private mount namespace can be made, Exim is skipped, saying why.
"""

import email
import email.policy
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from servers import DOMAIN, IDN_ACE, IDN_DOMAIN, REFUSED, SIZE_LIMIT  # noqa: E402

SENDER = "sender@example.org"
TEXT = "Grüße über EHLO.\n.A line that starts with a dot\nend\n"
UTF8_LOCAL = "j\u00f6s\u00e9@" + DOMAIN  # jösé@example.test

# Attachments whose messages come to about 99,800 and 103,600 octets (base64 takes 4/3 and a
# line break per 76 characters) around SIZE_LIMIT, 102,400: the server takes the one, the
# client refuses the other before MAIL FROM, so the client's measure and the server's agree
# within a few kilobytes. (Postfix counts its queue file, envelope and Received header with
# it, against the limit: the one under leaves room for that.)
UNDER = ("under.bin", 72400)
OVER = ("over.bin", 75200)


def case(name, to, port="utf8", args=(), attach=None, exit=0, stored=(), to_header=None,
         last_error=None, outcome=None, logged=None, before_mail=False):
    """port: "utf8" (all extensions but CHUNKING), "ascii" (no SMTPUTF8) or "chunking" (all
    extensions, CHUNKING too). stored: the mailboxes that get
    one copy each, their envelope recipient header naming them. outcome: a pattern the Outcome
    text must match; logged: {server name: patterns one line each of the run must match};
    before_mail: the client stops before MAIL FROM."""
    return dict(name=name, to=to, port=port, args=list(args) + (["--attach", attach] if attach else []),
                attach=[attach] if attach else [], exit=exit, stored=list(stored),
                to_header=to_header or to, last_error=last_error, outcome=outcome,
                logged=logged or {}, before_mail=before_mail)


CASES = [
    # Exim's <= line: "L." when MAIL, RCPT and DATA came pipelined, "L.-" when they did not
    # (Postfix logs no such thing).
    case("pipelined_delivery", "a@" + DOMAIN, args=["--cc", "b@%s;e@%s" % (DOMAIN, DOMAIN)],
         stored=["a@" + DOMAIN, "b@" + DOMAIN, "e@" + DOMAIN],
         logged={"exim-ehlo": [r" <= %s .* L[.*]? " % re.escape(SENDER)]}),
    # A 550 amid the batch: RCPT b and DATA came in the same batch, so each server takes DATA
    # (Postfix counts it failed, Exim waits for the data); the client closes without sending it.
    case("refused_inside_batch", "a@" + DOMAIN, args=["--cc", "%s;b@%s" % (REFUSED, DOMAIN)], exit=1,
         last_error=550, outcome=r"^550 5\.1\.1 <%s>" % re.escape(REFUSED),
         logged={"postfix-ehlo": [r"reject: RCPT .*<%s>" % re.escape(REFUSED),
                                  r" disconnect from .* rcpt=2/3 data=0/1 "],
                 "exim-ehlo": [r"rejected RCPT <%s>" % re.escape(REFUSED),
                               r"lost while reading message data"]}),
    case("size_under_limit", "a@" + DOMAIN, attach=UNDER[0], stored=["a@" + DOMAIN]),
    case("size_over_limit", "a@" + DOMAIN, attach=OVER[0], exit=1, last_error=107,
         outcome=r"^Message exceeds the server's size limit: \d+ octets, the server takes at most %d$"
                 % SIZE_LIMIT,
         logged={"postfix-ehlo": [r" disconnect from .* ehlo=1 quit=1 commands=2$"]}, before_mail=True),
    case("utf8_local_part", UTF8_LOCAL, stored=[UTF8_LOCAL]),
    case("utf8_local_part_without_smtputf8", UTF8_LOCAL, port="ascii", exit=1, last_error=108,
         outcome="^Server does not accept addresses outside ASCII: %s$" % re.escape(UTF8_LOCAL),
         logged={"postfix-ehlo": [r" disconnect from .* ehlo=1 quit=1 commands=2$"]}, before_mail=True),
    case("idn_domain_as_a_label", "a@" + IDN_DOMAIN, port="ascii", stored=["a@" + IDN_ACE],
         to_header="a@" + IDN_ACE),
    case("idn_domain_utf8", "a@" + IDN_DOMAIN, stored=["a@" + IDN_DOMAIN]),
    # --allow-partial in a batch: the refused recipient's 550 amid the replies passes it over;
    # the 354 to DATA is taken and the message stored for the others.
    case("partial_delivery_pipelined", "a@" + DOMAIN, args=["--allow-partial", "--cc", "%s;b@%s" % (REFUSED, DOMAIN)],
         exit=4, stored=["a@" + DOMAIN, "b@" + DOMAIN], outcome=r"^Accepted for 2 of 3 recipients: 250 ",
         logged={"postfix-ehlo": [r"reject: RCPT .*<%s>" % re.escape(REFUSED)],
                 "exim-ehlo": [r"rejected RCPT <%s>" % re.escape(REFUSED), r" <= %s .* L[.*]? " % re.escape(SENDER)]}),
    # CHUNKING: the message in BDAT chunks after the batch of MAIL FROM and RCPT TO (Postfix
    # counts them on its disconnect line; Exim marks the <= line with K), its dot line unstuffed.
    case("chunked_delivery", "a@" + DOMAIN, port="chunking", args=["--cc", "b@" + DOMAIN], attach=UNDER[0],
         stored=["a@" + DOMAIN, "b@" + DOMAIN],
         logged={"postfix-ehlo": [r" disconnect from .* mail=1 rcpt=2 bdat=1 quit=1 "],
                 "exim-ehlo": [r" <= %s .* K S=" % re.escape(SENDER)]}),
    # A refused recipient: no chunk goes, so nothing is stored.
    case("chunked_refused_recipient", "a@" + DOMAIN, port="chunking", args=["--cc", REFUSED], exit=1,
         last_error=550, outcome=r"^550 5\.1\.1 <%s>" % re.escape(REFUSED),
         logged={"postfix-ehlo": [r" disconnect from .* mail=1 rcpt=1/2 quit=1 commands=4/5"]}),
]

_workdir = None


def setUpModule():
    global _workdir
    parent = os.environ.get("INTEROP_WORKDIR")
    if parent:
        os.makedirs(parent, exist_ok=True)
    _workdir = tempfile.mkdtemp(prefix="smtp-ehlo-", dir=parent)
    os.chmod(_workdir, 0o755)  # the daemons' users reach their folders below it
    files = os.path.join(_workdir, "files")
    os.makedirs(files)
    rng = random.Random(20240602)
    for name, size in (UNDER, OVER):
        with open(os.path.join(files, name), "wb") as f:
            f.write(rng.randbytes(size))


def tearDownModule():
    servers.remove_workdir(_workdir)



_ESCAPES = {b"\\": b"\\", b'"': b'"', b"r": b"\r", b"n": b"\n", b"t": b"\t"}


def unquoted(text):
    """An event's quoted text as it was (\\xHH escapes back to bytes), read as UTF-8."""
    raw = re.sub(rb'\\(x[0-9A-F]{2}|[\\"rnt])',
                 lambda m: bytes([int(m.group(1)[1:], 16)]) if m.group(1)[:1] == b"x" else _ESCAPES[m.group(1)],
                 text.encode("utf-8"))
    return raw.decode("utf-8", "replace")


def header_values(raw, name):
    """The unfolded values of a header in a stored message, as bytes."""
    head = re.split(rb"\r?\n\r?\n", raw, maxsplit=1)[0]
    fields = re.split(rb"\r?\n(?![ \t])", head)
    prefix = name.lower().encode() + b":"
    return [re.sub(rb"\r?\n", b"", f[len(prefix):]).strip() for f in fields if f.lower().startswith(prefix)]


class EhloCases(servers.ServerCases):
    """Runs each of CASES against cls.server, started once for the class."""

    def run_case(self, c):
        srv = self.server
        srv.clear_mail()
        mark = srv.log_mark()
        port = {"utf8": srv.port, "ascii": srv.ascii_port, "chunking": srv.chunking_port}[c["port"]]
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(port), "--ehlo", "--events",
                "--from", SENDER, "--to", c["to"], "--subject", "EHLO " + c["name"], "--text", TEXT,
                "--text-charset", "utf-8", "--timeout", "60"] + c["args"]
        try:
            r = subprocess.run(argv, cwd=os.path.join(_workdir, "files"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
            code, out = r.returncode, r.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            code, out = "timeout", (e.output or b"").decode("utf-8", "replace")
        idle = srv.wait_idle(30)
        lines = srv.log_since(mark)
        context = "\n--- %s ---\n%s\n--- %s log of the run ---\n%s" % (
            " ".join(argv[1:]), servers.tail(out, 60), srv.name, "\n".join(lines[-40:]))
        self.assertTrue(idle, "%s still holds queued mail after 30 s" % srv.name + context)

        self.assertEqual(code, c["exit"], "exit status" + context)
        self.assertEqual([line for line in lines if servers.PROTOCOL_COMPLAINT.search(line)], [],
                         "server log reports a protocol problem" + context)
        for pattern in c["logged"].get(srv.name, []):
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            "no log line matches %r" % pattern + context)
        errors = [int(n) for n in re.findall(r"(?m)^LastError (\d+) ", out)]
        self.assertEqual(errors, [c["last_error"]] if c["last_error"] else [], "LastError numbers" + context)
        outcomes = re.findall(r'(?m)^Outcome \d+ \d+ "(.*)"$', out)
        self.assertEqual(len(outcomes), 1, "Outcome events" + context)
        if c["outcome"]:
            self.assertRegex(unquoted(outcomes[0]).rstrip("\r\n"), c["outcome"], "Outcome text" + context)
        if c["before_mail"]:
            self.assertNotRegex(out, r"(?m)^Status 3 ", "MAIL FROM was sent" + context)

        stored = srv.deliveries()
        self.assertEqual(sorted(stored), sorted(c["stored"]), "mailboxes with mail" + context)
        for mailbox, paths in stored.items():
            self.assertEqual(len(paths), 1, "copies for %s" % mailbox + context)
            with open(paths[0], "rb") as f:
                raw = f.read()
            where = context + "\n--- %s ---\n%s" % (paths[0], raw[:3000].decode("utf-8", "replace"))
            self.assertEqual(header_values(raw, srv.recipient_header), [mailbox.encode("utf-8")],
                             "%s header" % srv.recipient_header + where)
            self.assertEqual(header_values(raw, "To"), [c["to_header"].encode("utf-8")], "To header" + where)
            # The server's own Received line says whether MAIL FROM declared SMTPUTF8 (Postfix
            # "with UTF8SMTP", Exim "with utf8esmtp"): only for an address outside ASCII, where offered.
            received = header_values(raw, "Received")[0]
            declared = c["port"] != "ascii" and not c["to"].isascii()
            self.assertEqual(bool(re.search(rb"(?i) with utf8e?smtp", received)), declared,
                             "SMTPUTF8 declared" + where)
            self.check_content(c, raw, where)

    def test_kept_connection_carries_each_message(self):
        """--each-to over one kept connection: each message's MAIL, RCPT and DATA in one batch,
        in the write of the previous message's end of data; a refused recipient fails its own
        message only (RSET, then the next message), and every other message is stored once, for
        its recipient, all over the one connection, with no synchronization complaint."""
        srv = self.server
        # Postfix counts the connection's commands on its disconnect line; Exim marks each
        # message's <= line with L when its MAIL, RCPT and DATA came pipelined.
        runs = [("all_accepted", ["a", "b", "e"], 0, r" disconnect from .* mail=3 rcpt=3 data=3 quit=1 "),
                ("middle_refused", ["a", REFUSED.split("@")[0], "e"], 1,
                 r" disconnect from .* mail=3 rcpt=2/3 data=2/3 rset=1 quit=1 ")]
        for name, locals_, exit_code, postfix_line in runs:
            with self.subTest(name):
                srv.clear_mail()
                mark = srv.log_mark()
                addresses = ["%s@%s" % (local, DOMAIN) for local in locals_]
                listed = os.path.join(_workdir, "each-to-%s.txt" % name)
                with open(listed, "w") as f:
                    f.write("".join(a + "\n" for a in addresses))
                argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(srv.port), "--ehlo", "--events",
                        "--from", SENDER, "--each-to", listed, "--subject", "EHLO kept " + name, "--text", TEXT,
                        "--text-charset", "utf-8", "--timeout", "60"]
                r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=120)
                out = r.stdout.decode("utf-8", "replace")
                self.assertTrue(srv.wait_idle(30), "%s still holds queued mail" % srv.name)
                lines = srv.log_since(mark)
                context = "\n--- %s ---\n%s\n--- %s log ---\n%s" % (
                    " ".join(argv[1:]), servers.tail(out, 80), srv.name, "\n".join(lines[-40:]))
                self.assertEqual(r.returncode, exit_code, "exit status" + context)
                self.assertEqual([line for line in lines if servers.PROTOCOL_COMPLAINT.search(line)], [],
                                 "server log reports a protocol problem" + context)
                kinds = [int(k) for k in re.findall(r"(?m)^Outcome (\d+) ", out)]
                accepted = [a for a in addresses if a != REFUSED]
                self.assertEqual(kinds, [1 if a == REFUSED else 0 for a in addresses], "Outcome kinds" + context)
                self.assertEqual(len(re.findall(r"(?m)^Status 12 ", out)), 1, "connections made" + context)
                if srv.name == "postfix-ehlo":
                    self.assertTrue(any(re.search(postfix_line, line) for line in lines),
                                    "no line matches %r" % postfix_line + context)
                else:
                    pipelined = [line for line in lines if re.search(r" <= %s .* L[.*]? " % re.escape(SENDER), line)]
                    self.assertEqual(len(pipelined), len(accepted), "messages taken pipelined" + context)
                stored = srv.deliveries()
                self.assertEqual(sorted(stored), sorted(accepted), "mailboxes with mail" + context)
                for mailbox, paths in stored.items():
                    self.assertEqual(len(paths), 1, "copies for %s" % mailbox + context)
                    with open(paths[0], "rb") as f:
                        raw = f.read()
                    self.assertEqual(header_values(raw, "To"), [mailbox.encode("utf-8")], "To header" + context)

    def check_content(self, c, raw, where):
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        self.assertIsNotNone(body, "no text/plain part" + where)
        self.assertEqual(body.get_content().replace("\r\n", "\n").rstrip("\n"), TEXT.rstrip("\n"),
                         "text" + where)
        attached = list(msg.iter_attachments())
        self.assertEqual([p.get_filename() for p in attached], c["attach"], "attachments" + where)
        for p in attached:
            with open(os.path.join(_workdir, "files", p.get_filename()), "rb") as f:
                self.assertEqual(p.get_payload(decode=True), f.read(), "attachment %s" % p.get_filename())


servers.add_cases(EhloCases, CASES)


class PostfixEhloTest(EhloCases, unittest.TestCase):
    server_name = "Postfix"

    @classmethod
    def make_server(cls):
        return servers.PostfixEhlo(_workdir)

    def test_success_notification_reaches_the_sender(self):
        """NOTIFY=SUCCESS with RET, ENVID and ORCPT: Postfix delivers, then reports the delivery to
        the sender's own mailbox, naming the envelope id and the recipient as the client gave it."""
        srv = self.server
        srv.clear_mail()
        sender, recipient = "a@" + DOMAIN, "b@" + DOMAIN
        envid = "interop+%08x" % random.getrandbits(32)
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(srv.port), "--ehlo", "--events",
                "--from", sender, "--to", recipient, "--subject", "EHLO dsn", "--text", TEXT,
                "--text-charset", "utf-8", "--notify", "success", "--ret", "hdrs", "--envid", envid]
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=90)
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out)
        self.assertTrue(servers.wait_for(lambda: sender in srv.deliveries(), 30), "no report for the sender\n" + out)
        self.assertTrue(srv.wait_idle(30))
        stored = srv.deliveries()
        self.assertEqual(sorted(stored), [sender, recipient])
        with open(stored[sender][0], "rb") as f:
            report = email.message_from_bytes(f.read(), policy=email.policy.default)
        self.assertEqual(report.get_content_type(), "multipart/report")
        self.assertEqual(report.get_param("report-type"), "delivery-status")
        status = next(p for p in report.walk() if p.get_content_type() == "message/delivery-status")
        fields = status.as_string()
        self.assertIn("Original-Envelope-Id: " + envid, fields)
        self.assertIn("Original-Recipient: rfc822;" + recipient, fields)
        self.assertRegex(fields, r"(?m)^Action: delivered")
        returned = [p.get_content_type() for p in report.iter_parts()][2:]
        self.assertEqual(returned, ["text/rfc822-headers"], "RET=HDRS: the headers only come back")


class EximEhloTest(EhloCases, unittest.TestCase):
    server_name = "Exim"

    @classmethod
    def make_server(cls):
        servers.require_mount_namespace()  # before fetching the packages
        return servers.EximEhlo(_workdir, servers.debroot(_workdir))


if __name__ == "__main__":
    unittest.main()
