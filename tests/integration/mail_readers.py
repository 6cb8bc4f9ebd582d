"""The mail readers the rich-message tests read back with, besides Python's email package:
reformime (Debian maildrop), ripmime (Debian ripmime) and mailparser (npm, installed once
into a cache folder, as the interop tests install Haraka). mutt reads mail only on a
terminal, so it is not among them."""
import fcntl
import json
import os
import shutil
import subprocess
import tempfile

MAILPARSER_VERSION = "3.7.2"
# A user other than root gets a folder of its own (root's would not be writable for it).
MAILPARSER_CACHE = os.environ.get("MAILPARSER_CACHE", os.path.join(
    tempfile.gettempdir(), "smtp-readers-npm" + ("" if os.geteuid() == 0 else "-%d" % os.geteuid())))

PARSE_SCRIPT = r"""
const {simpleParser} = require('mailparser');
simpleParser(require('fs').readFileSync(process.argv[1])).then(m => {
  process.stdout.write(JSON.stringify({
    html: m.html || null,
    text: m.text || null,
    attachments: m.attachments.map(a => ({
      filename: a.filename || null, contentType: a.contentType, cid: a.cid || null,
      disposition: a.contentDisposition || null, related: !!a.related,
      content: a.content.toString('base64')}))}));
}, e => { console.error(e); process.exit(1); });
"""


def installed_mailparser():
    """The node_modules folder holding mailparser MAILPARSER_VERSION, installed once."""
    npm = shutil.which("npm", path=os.environ.get("PATH", "") + os.pathsep + "/usr/bin")
    if not npm:
        raise RuntimeError("mailparser needs npm (Debian packages nodejs and npm)")
    os.makedirs(MAILPARSER_CACHE, exist_ok=True)
    modules = os.path.join(MAILPARSER_CACHE, "node_modules")
    marker = os.path.join(MAILPARSER_CACHE, "installed-mailparser-" + MAILPARSER_VERSION)
    with open(os.path.join(MAILPARSER_CACHE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(marker):
            shutil.rmtree(modules, ignore_errors=True)
            r = subprocess.run([npm, "install", "--no-audit", "--no-fund", "mailparser@" + MAILPARSER_VERSION],
                               cwd=MAILPARSER_CACHE, capture_output=True, text=True, timeout=300)
            if r.returncode != 0:
                raise RuntimeError("npm install mailparser failed:\n" + r.stdout + r.stderr)
            open(marker, "w").close()
    return modules


def mailparser(path):
    modules = installed_mailparser()
    node = shutil.which("node", path=os.environ.get("PATH", "") + os.pathsep + "/usr/bin")
    r = subprocess.run([node, "-e", PARSE_SCRIPT, path], capture_output=True, timeout=60,
                       env={**os.environ, "NODE_PATH": modules})
    if r.returncode != 0:
        raise RuntimeError("mailparser failed: " + r.stderr.decode())
    return json.loads(r.stdout)


def reformime_sections(path):
    """Each MIME section as reformime -i lists it: {section: {field: value}}."""
    with open(path, "rb") as f:
        out = subprocess.run(["reformime", "-i"], stdin=f, capture_output=True, check=True, timeout=60).stdout
    sections = {}
    for block in out.decode().strip().split("\n\n"):
        fields = dict(line.split(": ", 1) for line in block.splitlines() if ": " in line)
        sections[fields["section"]] = fields
    return sections


def reformime_extract(path, section):
    with open(path, "rb") as f:
        return subprocess.run(["reformime", "-e", "-s", section], stdin=f, capture_output=True, check=True,
                              timeout=60).stdout


def ripmime(path, folder):
    """The files ripmime extracts from the message: {name: bytes}."""
    subprocess.run(["ripmime", "-i", path, "-d", folder, "--no-nameless"], capture_output=True, check=True,
                   timeout=60)
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files
