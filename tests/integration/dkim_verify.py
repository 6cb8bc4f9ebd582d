"""DKIM keys for the tests and two verifiers of what a server stored: dkimpy (python3-dkim)
and mailauth (from the npm registry, installed once into a cache folder), both answered from
the test's own key records instead of DNS.

Environment: MAILAUTH_CACHE folder for the npm install of mailauth (default
/tmp/smtp-mailauth, ending in -UID for a user other than root).
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile

import dkim
from cryptography.hazmat.primitives import serialization

MAILAUTH_VERSION = "4.9.5"  # the last line for Node.js 18 (Debian 12's)
HERE = os.path.dirname(os.path.abspath(__file__))


def default_cache():
    suffix = "" if os.geteuid() == 0 else "-%d" % os.geteuid()
    return os.environ.get("MAILAUTH_CACHE", "/tmp/smtp-mailauth" + suffix)


class Key:
    """A private key in a PEM file and the TXT record that publishes its public key."""

    def __init__(self, folder, algorithm, bits=2048, selector="sel", domain="example.org"):
        self.algorithm, self.selector, self.domain = algorithm, selector, domain
        self.path = os.path.join(folder, "%s-%s.pem" % (algorithm, bits))
        keygen = ["-algorithm", "ED25519"] if algorithm == "ed25519-sha256" else \
            ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits]
        subprocess.run(["openssl", "genpkey", *keygen, "-out", self.path], check=True, capture_output=True)
        with open(self.path, "rb") as f:
            public = serialization.load_pem_private_key(f.read(), None).public_key()
        if algorithm == "ed25519-sha256":
            raw = public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            self.record = "v=DKIM1; k=ed25519; p=" + base64.b64encode(raw).decode()
        else:
            der = public.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
            self.record = "v=DKIM1; k=rsa; p=" + base64.b64encode(der).decode()

    @property
    def name(self):
        return "%s._domainkey.%s" % (self.selector, self.domain)

    def options(self):
        return ["--dkim-domain", self.domain, "--dkim-selector", self.selector, "--dkim-key", self.path,
                "--dkim-algorithm", self.algorithm]


def dkimpy_verifies(message, keys):
    """dkimpy's verdict on the message's first signature."""
    records = {(k.name + ".").encode(): k.record.encode() for k in keys}

    def dnsfunc(name, timeout=5):
        return records.get(name, b"")
    return dkim.verify(message, dnsfunc=dnsfunc)


def installed_mailauth(cache_dir=None):
    """The folder whose node_modules holds mailauth MAILAUTH_VERSION, installed once by npm."""
    cache_dir = cache_dir or default_cache()
    node, npm = shutil.which("node"), shutil.which("npm")
    if not node or not npm:
        raise RuntimeError("mailauth needs node and npm (Debian packages nodejs and npm)")
    marker = os.path.join(cache_dir, "installed-mailauth-" + MAILAUTH_VERSION)
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(cache_dir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another run installing into the same folder
        if not os.path.exists(marker):
            shutil.rmtree(os.path.join(cache_dir, "node_modules"), ignore_errors=True)
            r = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--no-save",
                                "mailauth@" + MAILAUTH_VERSION], cwd=cache_dir, capture_output=True, text=True,
                               timeout=300)
            if r.returncode != 0:
                raise RuntimeError("npm install mailauth@%s failed:\n%s%s" % (MAILAUTH_VERSION, r.stdout, r.stderr))
            open(marker, "w").close()
    return cache_dir


def mailauth_results(message, keys):
    """mailauth's verdict on each signature: a list of dicts with status, algorithm, domain."""
    folder = installed_mailauth()
    with tempfile.TemporaryDirectory() as scratch:
        message_file, records_file = os.path.join(scratch, "message.eml"), os.path.join(scratch, "records.json")
        with open(message_file, "wb") as f:
            f.write(message)
        with open(records_file, "w") as f:
            json.dump({k.name: k.record for k in keys}, f)
        r = subprocess.run([shutil.which("node"), os.path.join(HERE, "mailauth_verify.js"), folder, message_file,
                            records_file], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("mailauth_verify.js failed:\n" + r.stderr)
    return [json.loads(line) for line in r.stdout.splitlines() if line.strip()]


def mailauth_verifies(message, keys):
    results = mailauth_results(message, keys)
    return bool(results) and results[0]["status"] == "pass"


def tampered_body(message):
    """The message with one letter of its body changed."""
    head, _, body = message.partition(b"\r\n\r\n")
    at = next(i for i, c in enumerate(body) if chr(c).isalpha())
    changed = b"X" if body[at:at + 1] != b"X" else b"Y"
    return head + b"\r\n\r\n" + body[:at] + changed + body[at + 1:]
