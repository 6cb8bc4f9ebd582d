"""smtpsend --each-to: a series of messages over one kept connection.

Against the private Postfix of tls_servers.py (STARTTLS, then AUTH): every case of CASES is
one run; then checks of the exit status, of the outcome line per message, of what was
stored (each copy in its recipient's mailbox with that recipient in To, sent over TLS by the
authenticated user) and of Postfix's log: one connection for the whole run, its disconnect
line counting the session's commands (one STARTTLS and AUTH, one MAIL per
message, RSET after a failed transaction, QUIT at the end).

A server of this file that closes the connection after a message's 250 checks that the next
message goes over a new connection.

Environment: SMTPSEND the client binary (required); TLS_KEEP=1 keeps the scratch folder.
Needs root, or a user with password-less sudo (Postfix is started through it).
"""

import asyncio
import email
import email.policy
import email.utils
import os
import re
import subprocess
import sys
import threading
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_servers  # noqa: E402
import servers  # noqa: E402  (on the path through tls_servers)
from tls_servers import DOMAIN, PASSWORD, USER  # noqa: E402

SENDER = "sender@example.org"
TEXT = "One of a series over one connection.\nend\n"
REFUSED = servers.REFUSED
KNOWN = ["%s@%s" % (local, DOMAIN) for local in servers.KNOWN]


def case(name, addresses, exit, counts):
    """counts: the commands Postfix's disconnect line must count (commands= aside)."""
    return dict(name=name, addresses=addresses, exit=exit, counts=counts)


SESSION = {"ehlo": "2", "starttls": "1", "auth": "1", "quit": "1"}
CASES = [
    case("hundred_messages", [KNOWN[i % len(KNOWN)] for i in range(100)], 0,
         dict(SESSION, mail="100", rcpt="100", data="100")),
    # The refused recipient ends its transaction; RSET, and the next message goes through.
    case("refused_in_the_middle", KNOWN[:2] + [REFUSED] + KNOWN[2:], 1,
         dict(SESSION, mail="5", rcpt="4/5", data="4", rset="1")),
]

_workdir = None
_certs = None


def setUpModule():
    global _workdir, _certs
    _workdir, _certs = tls_servers.module_folder("smtp-keep-")


def tearDownModule():
    tls_servers.remove_module_folder(_workdir)


def smtpsend(argv, password=None):
    """(exit status or "timeout", output)."""
    env = {k: v for k, v in os.environ.items() if k not in ("SMTPSEND_PASSWORD", "SSL_CERT_FILE", "SSL_CERT_DIR")}
    if password:
        env["SMTPSEND_PASSWORD"] = password
    try:
        r = subprocess.run(argv, cwd=_workdir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        return r.returncode, r.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        return "timeout", (e.output or b"").decode("utf-8", "replace")


def address_file(name, addresses):
    path = os.path.join(_workdir, name + ".addresses")
    with open(path, "w") as f:
        f.write("".join(a + "\n" for a in addresses))
    return path


def outcome_pattern(address, accepted):
    """The line smtpsend prints for one message of the series."""
    if accepted:
        return r"Message to %s accepted by 127\.0\.0\.1\." % re.escape(address)
    return r"Message to %s not sent: error 550: .*" % re.escape(address)


def outcome_lines(out):
    """The outcome lines among smtpsend's output (its progress lines are indented)."""
    return [line for line in out.splitlines() if line.startswith("Message ")]


def to_of(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    return [a for _, a in email.utils.getaddresses([str(msg.get("To", ""))])]


class PostfixKeepAlive(servers.ServerCases, unittest.TestCase):
    """Each of CASES as one run against a private Postfix: STARTTLS, AUTH, then the series."""

    server_name = "Postfix"

    @classmethod
    def make_server(cls):
        return tls_servers.Postfix(_workdir, _certs)

    def run_case(self, c):
        srv = self.server
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(srv.ports["starttls"]),
                "--starttls", "--cafile", _certs.ca, "--user", USER, "--from", SENDER,
                "--each-to", address_file(c["name"], c["addresses"]), "--subject", "Keep " + c["name"],
                "--text", TEXT, "--timeout", "90"]
        mark = srv.mark()
        code, out = smtpsend(argv, PASSWORD)
        messages, _ = srv.settle(mark)  # waits for the deliveries

        # One disconnect line per connection; the probes of the ports at start-up (no command)
        # may be logged late, so those counting commands=0/0 are left out.
        def disconnects():
            return [line for line in srv.log_since(mark)
                    if " disconnect from " in line and not line.endswith(" commands=0/0")]

        servers.wait_for(disconnects, 10, step=0.1)
        lines = srv.log_since(mark)
        context = "\n--- %s ---\n%s\n--- postfix log of the run ---\n%s" % (
            " ".join(argv[1:]), servers.tail(out, 30), servers.tail("\n".join(lines), 30))

        self.assertEqual(code, c["exit"], "exit status" + context)
        self.assertNotIn(PASSWORD, out, context)
        printed = outcome_lines(out)
        self.assertEqual(len(printed), len(c["addresses"]), "outcome lines" + context)
        for line, address in zip(printed, c["addresses"]):
            self.assertRegex(line, "^%s$" % outcome_pattern(address, address != REFUSED), context)
        # A refusal is followed by the server's own reply, enhanced code and all.
        said = [line for line in out.splitlines() if line.startswith("  server said: ")]
        self.assertEqual([line.startswith("  server said: 550 5.1.1 <%s>: " % REFUSED) for line in said],
                         [True] * c["addresses"].count(REFUSED), "server said" + context)

        session = disconnects()
        self.assertEqual(len(session), 1, "connections" + context)
        counts = dict(re.findall(r" (\w+)=(\S+)", session[0].split(" disconnect from ", 1)[1]))
        counts.pop("commands", None)
        self.assertEqual(counts, c["counts"], "commands of the session" + context)

        accepted = [a for a in c["addresses"] if a != REFUSED]
        stored = srv.deliveries()
        self.assertEqual({k: len(v) for k, v in stored.items()},
                         {a: accepted.count(a) for a in set(accepted)}, "copies per mailbox" + context)
        for mailbox, paths in stored.items():
            for path in paths:
                with open(path, "rb") as f:
                    self.assertEqual(to_of(f.read()), [mailbox], "To of %s" % path + context)
        self.assertEqual([(m["user"], m["tls"]) for m in messages], [(USER, True)] * len(accepted),
                         "sent by the user over TLS" + context)


servers.add_cases(PostfixKeepAlive, CASES)


class ClosingServer:
    """An SMTP server on 127.0.0.1 that closes the connection right after its 250 to a message:
    the first message only, or every one. Keeps the commands of each connection and, per
    message, the connection it came over and its data."""

    def __init__(self, close_every):
        self.close_every = close_every
        self.connections = []
        self.messages = []
        self.loop = asyncio.new_event_loop()
        self.server = self.loop.run_until_complete(asyncio.start_server(self._session, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    async def _session(self, reader, writer):
        commands = []
        self.connections.append(commands)
        index = len(self.connections) - 1
        writer.write(b"220 closing.example.test ESMTP\r\n")
        try:
            while True:
                line = await asyncio.wait_for(reader.readline(), 30)
                if not line:
                    return
                verb = line.split(b" ", 1)[0].strip().upper().decode("ascii", "replace")
                commands.append(verb)
                if verb == "QUIT":
                    writer.write(b"221 2.0.0 bye\r\n")
                    return
                if verb != "DATA":
                    writer.write(b"250 2.0.0 ok\r\n")
                    continue
                writer.write(b"354 go ahead\r\n")
                data = b""
                while not data.endswith(b"\r\n.\r\n"):
                    chunk = await asyncio.wait_for(reader.readline(), 30)
                    if not chunk:
                        return
                    data += chunk
                self.messages.append((index, data))
                writer.write(b"250 2.0.0 stored\r\n")
                if self.close_every or len(self.messages) == 1:
                    return
        except asyncio.TimeoutError:
            return
        finally:
            try:
                await writer.drain()
            except ConnectionError:
                pass
            writer.close()

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        self.loop.close()


class ServerClosesBetweenMessages(unittest.TestCase):
    """The kept connection is gone when the next message is due: it goes over a new one."""

    def setUp(self):
        self.smtpsend = os.environ.get("SMTPSEND")
        if not self.smtpsend or not os.access(self.smtpsend, os.X_OK):
            self.fail("SMTPSEND must name the smtpsend binary (got %r)" % self.smtpsend)

    def test_closed_connection_is_replaced(self):
        addresses = KNOWN[:3]
        session = ["HELO", "MAIL", "RCPT", "DATA"]
        variants = {  # the commands of each connection
            "after the first": [session, session + session[1:] + ["QUIT"]],
            "after every one": [session] * 3,
        }
        for variant, connections in variants.items():
            with self.subTest(closes=variant):
                server = ClosingServer(close_every=variant == "after every one")
                self.addCleanup(server.stop)
                argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(server.port), "--from", SENDER,
                        "--each-to", address_file("closing", addresses), "--subject", "Closing",
                        "--text", TEXT, "--timeout", "30"]
                code, out = smtpsend(argv)
                context = "\n--- %s ---\n%s\n--- commands per connection ---\n%s" % (
                    " ".join(argv[1:]), out, server.connections)
                self.assertEqual(code, 0, "exit status" + context)
                self.assertEqual(outcome_lines(out), ["Message to %s accepted by 127.0.0.1." % a for a in addresses],
                                 context)
                self.assertEqual(server.connections, connections, "commands per connection" + context)
                self.assertEqual([to_of(data) for _, data in server.messages], [[a] for a in addresses], context)


if __name__ == "__main__":
    unittest.main()
