"""DKIM-signed messages from smtpsend relayed by Postfix and Exim (private instances with the
extensions on, servers.PostfixEhlo and servers.EximEhlo): what each stored, its own trace
headers added, still verifies with dkimpy and mailauth (tests/integration/dkim_verify.py),
rsa-sha256 and ed25519-sha256, over DATA (dot-stuffed) and over BDAT (the chunking port),
with 8-bit text (BODY=8BITMIME), folded headers and an attachment.

Environment: as test_extensions.py (SMTPSEND, INTEROP_WORKDIR, INTEROP_DEB_CACHE,
INTEROP_KEEP), and MAILAUTH_CACHE as dkim_verify.py.
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import dkim_verify  # noqa: E402
import servers  # noqa: E402
from servers import DOMAIN  # noqa: E402

SENDER = "sender@example.org"
TO = "a@" + DOMAIN
TEXT = "Grüße, signiert.\n.A line that starts with a dot\n..two dots\ntrailing blanks   \n\n\n"
SUBJECT = " ".join("word%03d" % i for i in range(40))

_workdir = None
_keys = {}


def setUpModule():
    global _workdir
    parent = os.environ.get("INTEROP_WORKDIR")
    if parent:
        os.makedirs(parent, exist_ok=True)
    _workdir = tempfile.mkdtemp(prefix="smtp-dkim-", dir=parent)
    os.chmod(_workdir, 0o755)  # the daemons' users reach their folders below it
    with open(os.path.join(_workdir, "data.bin"), "wb") as f:
        f.write(random.Random(20270102).randbytes(30001))
    for algorithm in ("rsa-sha256", "ed25519-sha256"):
        _keys[algorithm] = dkim_verify.Key(_workdir, algorithm)


def tearDownModule():
    servers.remove_workdir(_workdir)



def as_sent(raw):
    """A stored message in CR LF lines, as a verifier reads mail (stores keep LF)."""
    return raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class RelayedSignature(servers.ServerCases):
    def relay(self, port, key, chunks):
        srv = self.server
        srv.clear_mail()
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(port), "--from", SENDER, "--to", TO,
                "--ehlo", "--subject", SUBJECT, "--text", TEXT, "--attach", os.path.join(_workdir, "data.bin"),
                "--list-unsubscribe", "https://example.org/u?id=7", "--events", "--timeout", "60", *key.options()]
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
        self.assertEqual(r.returncode, 0, servers.tail(r.stdout.decode("utf-8", "replace"), 40) + r.stderr.decode())
        self.assertEqual("CHUNKING" in r.stdout.decode("utf-8", "replace"), chunks)  # offered: sent in BDAT
        self.assertTrue(srv.wait_idle(30), "%s still holds queued mail" % srv.name)
        stored = srv.deliveries()
        self.assertEqual(list(stored), [TO])
        with open(stored[TO][0], "rb") as f:
            message = as_sent(f.read())
        self.assertIn(b"Content-Transfer-Encoding: 8bit", message)  # sent as BODY=8BITMIME
        return message

    def test_stored_message_verifies(self):
        for algorithm, key in _keys.items():
            for chunks in (False, True):
                with self.subTest(algorithm=algorithm, bdat=chunks):
                    message = self.relay(self.server.chunking_port if chunks else self.server.port, key, chunks)
                    where = "\n--- stored ---\n" + message[:3000].decode("utf-8", "replace")
                    self.assertIn(b"\r\nDKIM-Signature: v=1; a=" + algorithm.encode(), b"\r\n" + message, where)
                    self.assertTrue(dkim_verify.dkimpy_verifies(message, [key]), "dkimpy" + where)
                    self.assertEqual([r["status"] for r in dkim_verify.mailauth_results(message, [key])], ["pass"],
                                     "mailauth" + where)
                    tampered = dkim_verify.tampered_body(message)
                    self.assertFalse(dkim_verify.dkimpy_verifies(tampered, [key]), "dkimpy, tampered" + where)
                    self.assertFalse(dkim_verify.mailauth_verifies(tampered, [key]), "mailauth, tampered" + where)


class PostfixDkimTest(RelayedSignature, unittest.TestCase):
    server_name = "Postfix"

    @classmethod
    def make_server(cls):
        return servers.PostfixEhlo(_workdir)


class EximDkimTest(RelayedSignature, unittest.TestCase):
    server_name = "Exim"

    @classmethod
    def make_server(cls):
        servers.require_mount_namespace()  # before fetching the packages
        return servers.EximEhlo(_workdir, servers.debroot(_workdir))


if __name__ == "__main__":
    unittest.main()
