"""TLS and AUTH test servers on 127.0.0.1: aiosmtpd and a private Postfix instance.

make_certs() creates a test CA and two server certificates signed by it, one for localhost
and 127.0.0.1 and one for WRONG_NAME only. Each server set offers the same endpoints, each a
free loopback port:

  plain       no TLS (STARTTLS not offered), AUTH required
  starttls    STARTTLS, then AUTH required (USER / PASSWORD, mechanisms PLAIN and LOGIN)
  tls         implicit TLS, then AUTH required
  wrong_name  as starttls, with the WRONG_NAME certificate

and after a client run reports what arrived and how many AUTH commands it saw. Postfix is
the Debian package run as in tests/interop/servers.py, with Cyrus SASL reading a sasldb of
its own; /etc/postfix, /etc/sasldb2 and the system's mail service are never used.
"""

import logging
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings

sys.dont_write_bytecode = True  # keep the source tree clean
_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_TESTS, "interop"))
sys.path.insert(0, os.path.join(_TESTS, "integration"))

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import SMTP, AuthResult  # noqa: E402

import servers  # noqa: E402  (tests/interop)
import smtp_server  # noqa: E402  (tests/integration)
from servers import DOMAIN, ServerError, free_port, port_open, run, wait_for  # noqa: E402

# aiosmtpd's warnings about the implicit-TLS variant and its own deprecations are noise here.
warnings.filterwarnings("ignore", module=r"aiosmtpd\.")
# Its tracebacks for refused handshakes too; a handler fault still reaches the client as a 500 reply.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

USER = "alice"
PASSWORD = "s3cret"
WRONG_NAME = "wrong.example"
ENDPOINTS = ("plain", "starttls", "tls", "wrong_name")


# -- certificates ------------------------------------------------------------------------------

class Certs:
    def __init__(self, folder):
        self.dir = folder
        self.ca = os.path.join(folder, "ca.crt")
        self.ca_key = os.path.join(folder, "ca.key")
        self.cert = os.path.join(folder, "server.crt")
        self.key = os.path.join(folder, "server.key")
        self.wrong_cert = os.path.join(folder, "wrong.crt")
        self.wrong_key = os.path.join(folder, "wrong.key")


def _openssl(*args):
    r = run(["openssl", *args], timeout=60)
    if r.returncode != 0:
        raise ServerError("openssl %s failed:\n%s" % (" ".join(args), r.stdout))


def _server_cert(certs, name, san, cert, key):
    csr = cert + ".csr"
    ext = cert + ".ext"
    with open(ext, "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature, keyEncipherment\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n"
                "subjectAltName = %s\n" % san)
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=" + name)
    _openssl("x509", "-req", "-in", csr, "-CA", certs.ca, "-CAkey", certs.ca_key,
             "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
             "-extfile", ext, "-out", cert)


def make_certs(folder):
    """A test CA, a certificate for localhost/127.0.0.1 and one for WRONG_NAME, in folder."""
    os.makedirs(folder, exist_ok=True)
    certs = Certs(folder)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", certs.ca_key,
             "-out", certs.ca, "-days", "2", "-subj", "/CN=Tolvane Test CA",
             "-addext", "basicConstraints = critical, CA:TRUE",
             "-addext", "keyUsage = critical, keyCertSign, cRLSign")
    _server_cert(certs, "localhost", "DNS:localhost, IP:127.0.0.1", certs.cert, certs.key)
    _server_cert(certs, WRONG_NAME, "DNS:" + WRONG_NAME, certs.wrong_cert, certs.wrong_key)
    for p in (certs.ca, certs.cert, certs.wrong_cert):
        os.chmod(p, 0o644)
    return certs


def signed_cert(certs, folder, stem, common_name, dns_names, expired=False):
    """A certificate signed by the test CA for common_name with the given subjectAltName DNS
    entries (none: the name is only in the subject CN), valid now or expired yesterday."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    os.makedirs(folder, exist_ok=True)
    with open(certs.ca, "rb") as f:
        ca = x509.load_pem_x509_certificate(f.read())
    with open(certs.ca_key, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now - datetime.timedelta(days=3), now - datetime.timedelta(days=1)) if expired else \
        (now - datetime.timedelta(hours=1), now + datetime.timedelta(days=2))
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
               .issuer_name(ca.subject).public_key(key.public_key())
               .serial_number(x509.random_serial_number()).not_valid_before(start).not_valid_after(end))
    if dns_names:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in dns_names]), False)
    cert = builder.sign(ca_key, hashes.SHA256())
    cert_path, key_path = os.path.join(folder, stem + ".crt"), os.path.join(folder, stem + ".key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    return cert_path, key_path


def server_context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


# -- aiosmtpd -----------------------------------------------------------------------------------

class _Recorder(smtp_server.Recorder):
    """Keeps every message with the login and TLS state of its session; counts AUTH commands."""

    def __init__(self):
        super().__init__()
        self.auth_commands = 0

    def check(self, server, session, envelope, mechanism, auth_data):
        ok = (mechanism in ("PLAIN", "LOGIN") and auth_data.login == USER.encode()
              and auth_data.password == PASSWORD.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        with self.arrived:
            self.messages[-1].update(
                user=session.auth_data.login.decode() if session.authenticated else None,
                tls=server.transport.get_extra_info("ssl_object") is not None)
        return reply


class _Smtp(SMTP):
    async def smtp_AUTH(self, arg):
        self.event_handler.auth_commands += 1
        await super().smtp_AUTH(arg)


class _Controller(Controller):
    def factory(self):
        return _Smtp(self.handler, **self.SMTP_kwargs)


class Aiosmtpd:
    name = "aiosmtpd"

    def __init__(self, certs):
        self.certs = certs
        self.handler = _Recorder()
        self.controllers = []
        self.ports = {}

    def start(self):
        good = server_context(self.certs.cert, self.certs.key)
        wrong = server_context(self.certs.wrong_cert, self.certs.wrong_key)
        common = dict(hostname="127.0.0.1", data_size_limit=None, timeout=60,
                      auth_required=True, authenticator=self.handler.check)
        # Implicit TLS leaves aiosmtpd's STARTTLS state unset, so its AUTH must not ask for it.
        variants = {
            "plain": dict(auth_require_tls=True),
            "starttls": dict(tls_context=good, auth_require_tls=True),
            "tls": dict(ssl_context=good, auth_require_tls=False),
            "wrong_name": dict(tls_context=wrong, auth_require_tls=True),
        }
        try:
            for endpoint, kw in variants.items():
                port = free_port()
                c = _Controller(self.handler, port=port, **common, **kw)
                c.start()
                self.controllers.append(c)
                self.ports[endpoint] = port
        except Exception:
            self.stop()
            raise

    def stop(self):
        for c in self.controllers:
            c.stop()
        self.controllers = []

    def mark(self):
        with self.handler.arrived:
            self.handler.messages.clear()
        self.handler.auth_commands = 0

    def settle(self, mark):
        """(messages as dicts with data, user, tls; AUTH commands seen) since mark()."""
        with self.handler.arrived:
            return list(self.handler.messages), self.handler.auth_commands

    def log_text(self):
        return ""


# -- Postfix ------------------------------------------------------------------------------------

class Postfix(servers.Postfix):
    """The interop Postfix instance with TLS, Cyrus SASL (sasldb) and the four endpoints."""

    name = "postfix-tls"

    def __init__(self, workdir, certs):
        super().__init__(workdir)
        self.certs = certs
        self.ports = {}

    def configure(self):
        self.ports = {"plain": self.port}
        for endpoint in ENDPOINTS[1:]:
            self.ports[endpoint] = free_port()
        super().configure()
        postfix = servers.pwd.getpwnam("postfix")

        # Debian's smtpd reads $config_directory/sasl/smtpd.conf even with cyrus_sasl_config_path set.
        sasl = os.path.join(self.conf, "sasl")
        os.makedirs(sasl)
        db = os.path.join(sasl, "sasldb2")
        r = subprocess.run(["saslpasswd2", "-f", db, "-c", "-p", "-u", DOMAIN, USER],
                           input=PASSWORD, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=30)
        if r.returncode != 0 or not os.path.exists(db):
            raise ServerError("saslpasswd2 failed:\n%s" % r.stdout)
        os.chmod(db, 0o600)
        servers.chown(db, postfix.pw_uid, postfix.pw_gid)
        with open(os.path.join(sasl, "smtpd.conf"), "w") as f:
            f.write("pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
                    "mech_list: PLAIN LOGIN\nsasldb_path: %s\n" % db)

        # Keys are read by smtpd before it drops privileges.
        for key in (self.certs.key, self.certs.wrong_key):
            os.chmod(key, 0o600)
        settings = {
            "smtpd_tls_cert_file": self.certs.cert,
            "smtpd_tls_key_file": self.certs.key,
            "smtpd_tls_loglevel": "1",
            "smtpd_tls_received_header": "yes",
            "smtpd_tls_auth_only": "yes",
            "smtpd_sasl_auth_enable": "yes",
            "smtpd_sasl_type": "cyrus",
            "smtpd_sasl_path": "smtpd",
            "cyrus_sasl_config_path": sasl,
            "smtpd_sasl_local_domain": DOMAIN,
            "smtpd_sasl_authenticated_header": "yes",
            "smtpd_recipient_restrictions": "reject_unlisted_recipient, permit_sasl_authenticated, reject",
        }
        pc = ["postconf", "-c", self.conf]
        cmds = [pc + ["-e"] + ["%s=%s" % kv for kv in settings.items()]]
        overrides = {
            "starttls": "-o smtpd_tls_security_level=encrypt",
            "tls": "-o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt",
            "wrong_name": "-o smtpd_tls_security_level=encrypt -o smtpd_tls_cert_file=%s "
                          "-o smtpd_tls_key_file=%s" % (self.certs.wrong_cert, self.certs.wrong_key),
        }
        for endpoint, opts in overrides.items():
            p = self.ports[endpoint]
            cmds.append(pc + ["-Me", "127.0.0.1:%d/inet = 127.0.0.1:%d inet n - n - - smtpd %s"
                              % (p, p, opts)])
        for cmd in cmds:
            r = run(cmd)
            if r.returncode != 0:
                raise ServerError("%s failed:\n%s" % (" ".join(cmd), r.stdout))

    def start(self):
        super().start()
        if not wait_for(lambda: all(port_open(p) for p in self.ports.values()), 20):
            log = self.log_text()
            self.stop()
            raise ServerError("postfix did not listen on %s\n--- log ---\n%s" % (self.ports, log))

    def mark(self):
        self.clear_mail()
        return self.log_mark()

    def settle(self, mark):
        """(messages as dicts with data, user, tls; AUTH commands seen) since mark()."""
        if not self.wait_idle(30):
            raise ServerError("postfix still holds queued mail after 30 s")
        disconnects = []

        def disconnected():
            disconnects[:] = [line for line in self.log_since(mark) if " disconnect from " in line]
            return bool(disconnects)

        wait_for(disconnected, 10, step=0.1)
        auth = 0
        for line in disconnects:
            m = re.search(r" auth=(\d+)(?:/(\d+))?", line)
            if m:
                auth += int(m.group(2) or m.group(1))
        messages = []
        for paths in self.deliveries().values():
            for path in paths:
                with open(path, "rb") as f:
                    data = f.read()
                # Our own Received line is the first one of the stored copy.
                received = re.search(rb"^Received: .*?(?=^\S)", data, re.M | re.S)
                received = received.group(0).decode("utf-8", "replace") if received else ""
                # Cyrus names the user with the realm it was looked up in.
                user = re.search(r"\(Authenticated sender: ([^)\s]+)\)", received)
                user = user.group(1) if user else None
                if user and user.endswith("@" + DOMAIN):
                    user = user[:-len(DOMAIN) - 1]
                messages.append(dict(data=data, user=user,
                                     tls="using TLS" in received))
        return messages, auth


# -- a listener that never answers --------------------------------------------------------------

class SilentListener:
    """Accepts connections on 127.0.0.1 and never sends a byte; closes when the peer does."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._drain, args=(conn,), daemon=True).start()

    @staticmethod
    def _drain(conn):
        conn.settimeout(60)
        with conn:
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass

    def stop(self):
        self.stopping = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)


def scratch_folder(folder):
    """Daemon users must reach configs, keys' folder and sasldb below folder."""
    os.chmod(folder, 0o755)
    return folder


def remove(folder):
    servers.remove_tree(folder)


def module_folder(prefix):
    """A test module's scratch folder and its certificates (see make_certs)."""
    workdir = scratch_folder(tempfile.mkdtemp(prefix=prefix))
    return workdir, make_certs(os.path.join(workdir, "certs"))


def remove_module_folder(workdir):
    """Removes it, unless TLS_KEEP=1 asks to keep it for a look."""
    if os.environ.get("TLS_KEEP") != "1":
        remove(workdir)
    else:
        print("kept %s" % workdir, file=sys.stderr)
