"""smtpsend with an OAuth 2.0 access token against aiosmtpd over STARTTLS.

The server's XOAUTH2 and OAUTHBEARER mechanisms are written here: TOKEN for USER is
accepted; any other token is answered as the large providers answer it (a 334 with a base64
JSON error, then 535 once the client has answered the 334 as the mechanism requires). One
endpoint offers both mechanisms (OAUTHBEARER must be chosen), one only XOAUTH2.
Checks: the exit status, the failure text naming the provider's status, the mechanism the
server saw with the client's answer to the error, what was stored, and that the token is
in no output.
"""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_servers  # noqa: E402
import smtp_server  # noqa: E402  (tests/integration, on the path through tls_servers)
from aiosmtpd.smtp import AuthResult, LoginPassword  # noqa: E402
from servers import free_port  # noqa: E402
from tls_servers import USER  # noqa: E402

TOKEN = "ya29.a0-Test_Token.x"
WRONG_TOKEN = "ya29.expired-token"
ERRORS = {"XOAUTH2": {"status": "401", "schemes": "Bearer", "scope": "https://mail.example/"},
          "OAUTHBEARER": {"status": "invalid_token", "scope": "mail"}}


def fields(blob, separator="\x01"):
    return dict(part.split("=", 1) for part in blob.split(separator) if "=" in part)


class OAuthHandler(smtp_server.Recorder):
    """Records which mechanism each AUTH used and the client's answer to an error."""

    def __init__(self):
        super().__init__()
        self.seen = []  # (mechanism, accepted, the client's answer to the error or None)
        self.auth_commands = 0

    async def _token_auth(self, server, args, mechanism, user, token):
        if user == USER and token == "Bearer " + TOKEN:
            self.seen.append((mechanism, True, None))
            return AuthResult(success=True, auth_data=LoginPassword(USER.encode(), b""))
        answer = await server.challenge_auth(json.dumps(ERRORS[mechanism]))
        self.seen.append((mechanism, False, answer))
        return AuthResult(success=False, handled=False, message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(self, server, args):
        blob = base64.b64decode(args[1]).decode() if len(args) > 1 else ""
        f = fields(blob)
        return await self._token_auth(server, args, "XOAUTH2", f.get("user"), f.get("auth"))

    async def auth_OAUTHBEARER(self, server, args):
        blob = base64.b64decode(args[1]).decode() if len(args) > 1 else ""
        header, _, rest = blob.partition("\x01")
        user = fields(header, ",").get("a")
        return await self._token_auth(server, args, "OAUTHBEARER", user, fields(rest).get("auth"))


class OAuthTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.smtpsend = os.environ.get("SMTPSEND")
        # Class cleanups run also when a later step of this fails.
        cls.folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.folder.cleanup)
        cls.certs = tls_servers.make_certs(cls.folder.name)
        cls.handler = OAuthHandler()
        context = tls_servers.server_context(cls.certs.cert, cls.certs.key)
        cls.ports = {}
        for name, exclude in (("both", ["PLAIN", "LOGIN"]), ("xoauth2", ["OAUTHBEARER"])):
            port = free_port()
            c = tls_servers._Controller(cls.handler, hostname="127.0.0.1", port=port, tls_context=context,
                                        auth_require_tls=True, auth_required=True,
                                        auth_exclude_mechanism=exclude, timeout=60)
            c.start()
            cls.addClassCleanup(c.stop)
            cls.ports[name] = port

    def send(self, endpoint, token, *extra):
        token_file = os.path.join(self.folder.name, "token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        os.chmod(token_file, 0o600)
        with self.handler.arrived:
            self.handler.messages.clear()
        self.handler.seen.clear()
        argv = [self.smtpsend, "--server", "127.0.0.1", "--port", str(self.ports[endpoint]), "--starttls",
                "--cafile", self.certs.ca, "--user", USER, "--oauth2-token-file", token_file,
                "--from", "sender@example.org", "--to", "a@example.org", "--subject", "token",
                "--text", "Sent with a token", "--timeout", "30", *extra]
        result = subprocess.run(argv, capture_output=True, timeout=60)
        output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        for secret in (token, base64.b64encode(token.encode()).decode()[:16]):
            self.assertNotIn(secret, output)
        return result.returncode, output

    def test_each_mechanism_and_its_error_path(self):
        cases = [
            # endpoint, token, exit, mechanism seen, answer to the error, text in the output
            ("both", TOKEN, 0, "OAUTHBEARER", None, "Message accepted"),
            ("xoauth2", TOKEN, 0, "XOAUTH2", None, "Message accepted"),
            ("both", WRONG_TOKEN, 1, "OAUTHBEARER", b"\x01", "Access token refused (status invalid_token)"),
            ("xoauth2", WRONG_TOKEN, 1, "XOAUTH2", b"", "Access token refused (status 401)"),
        ]
        for endpoint, token, code, mechanism, answer, text in cases:
            for extra in ([], ["--events"]):
                with self.subTest(endpoint=endpoint, token=token, extra=extra):
                    status, output = self.send(endpoint, token, *extra)
                    self.assertEqual(status, code, output)
                    if extra:
                        self.assertIn('Status 19 "AUTH %s"' % mechanism, output)
                    else:
                        self.assertIn(text, output)
                    self.assertEqual(self.handler.seen, [(mechanism, code == 0, answer)])
                    self.assertEqual(len(self.handler.messages), 1 if code == 0 else 0)


if __name__ == "__main__":
    unittest.main()
