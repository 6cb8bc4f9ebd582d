"""The mail readers the rich-message tests read back with, besides Python's email package:
reformime (Debian maildrop), ripmime (Debian ripmime), mailparser (npm, installed once
into a cache folder, as the interop tests install Haraka) and mutt (Debian mutt, on a
terminal of a private tmux server)."""
import fcntl
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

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


# One attachment menu entry as $attach_format below writes it: number, tree, type, I(nline) or
# A(ttachment), file name (last, as it may hold any character).
MUTT_ENTRY = re.compile(r"^@@(\d+)!([^!]*)!([^!]+)!([IA])!(.*)@@\s*$")
MUTT_READY = "attachment-menu-drawn"


class Mutt:
    """mutt (Debian mutt) reading one message from a private maildir on the terminal of a
    private tmux server (mutt reads mail only on a terminal): its attachment menu read off the
    screen in a parseable $attach_format, then every named entry saved with <save-entry>. No
    user configuration (-n, -F, HOME), read-only, nothing sent; the whole run within TIMEOUT."""
    TIMEOUT = 20

    def __init__(self, folder):
        self.folder = folder
        self.maildir = os.path.join(folder, "maildir")
        self.saved = os.path.join(folder, "saved")
        self.socket = os.path.join(folder, "tmux.socket")
        self.muttrc = os.path.join(folder, "muttrc")
        home = os.path.join(folder, "home")
        for path in (self.saved, home, *(os.path.join(self.maildir, sub) for sub in ("cur", "new", "tmp"))):
            os.makedirs(path)
        with open(self.muttrc, "w") as f:
            f.write(f"""set folder="{folder}" spoolfile="{self.maildir}" tmpdir="{folder}" mailcap_path=/dev/null
set charset=utf-8 read_only=yes quit=yes ascii_chars=yes wait_key=no sendmail=/bin/false
set attach_format="@@%n!%T!%m/%M!%I!%F@@" attach_save_dir="{self.saved}"
push "<view-attachments><enter-command>echo {MUTT_READY}<enter>"
""")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": home, "TERM": "xterm", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                    "TMPDIR": folder}

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, "-f", "/dev/null", *args], env=self.env,
                              capture_output=True, timeout=self.TIMEOUT)

    def wait(self, done, what):
        while time.monotonic() < self.deadline:
            result = done()
            if result:
                return result
            time.sleep(0.05)
        raise RuntimeError(f"mutt: no {what} within {self.TIMEOUT} s; its screen:\n{self.screen}")

    def entries(self):
        """The menu's entries once the screen shows them all: the echo pushed after the menu is
        on it, it is the same twice in a row, and the entries are numbered 1 to N."""
        captured = self.tmux("capture-pane", "-p")
        if captured.returncode != 0:
            raise RuntimeError("mutt ended before its attachment menu: " + captured.stderr.decode())
        previous, self.screen = self.screen, captured.stdout.decode()
        if MUTT_READY not in self.screen or self.screen != previous:
            return None
        found = [m for m in map(MUTT_ENTRY.match, self.screen.splitlines()) if m]
        if [int(m[1]) for m in found] != list(range(1, len(found) + 1)):
            return None
        # The ASCII tree of an entry at depth d is 2d - 1 characters long ("|->", "| `->").
        return [{"depth": len(m[2]) // 2, "type": m[3], "disposition": m[4], "filename": m[5]} for m in found]

    def read(self, message):
        """The attachment menu's entries in order ({depth, type, disposition, filename}), each
        named one with the bytes <save-entry> saved as "content" (saved under its menu number:
        a name outside ASCII may pass the file system's 255 bytes)."""
        self.deadline, self.screen = time.monotonic() + self.TIMEOUT, None
        with open(os.path.join(self.maildir, "cur", "1:2,S"), "wb") as f:
            f.write(message)
        command = shlex.join(["mutt", "-n", "-F", self.muttrc, "-R", "-f", self.maildir])
        started = self.tmux("new-session", "-d", "-x", "1000", "-y", "100", command)
        if started.returncode != 0:
            raise RuntimeError("tmux failed: " + started.stderr.decode())
        try:
            entries = self.wait(self.entries, "attachment menu")
            keys = "".join(f"<first-entry>{'<next-entry>' * i}<save-entry><kill-line>{i + 1}<enter>"
                           for i, e in enumerate(entries) if e["filename"])
            with open(os.path.join(self.folder, "save.rc"), "w") as f:
                f.write(f'push "{keys}<exit><quit>"\n')
            self.tmux("send-keys", ":")
            self.tmux("send-keys", "-l", f"source {self.folder}/save.rc")
            self.tmux("send-keys", "Enter")
            self.wait(lambda: self.tmux("has-session").returncode != 0, "exit after saving")
        finally:
            self.tmux("kill-server")
        for number, entry in enumerate(entries, 1):
            path = os.path.join(self.saved, str(number))
            if os.path.exists(path):
                with open(path, "rb") as f:
                    entry["content"] = f.read()
        return entries
