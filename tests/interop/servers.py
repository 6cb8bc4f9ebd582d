"""Private Postfix, Exim, OpenSMTPD and Haraka instances on 127.0.0.1 for the interop tests.

Each server listens on a free loopback port, accepts mail for DOMAIN's known local parts,
refuses any other recipient with 550 at RCPT, limits messages to SIZE_LIMIT bytes and stores
every delivery as one file in a directory of its own per recipient. PostfixEhlo and EximEhlo
also offer PIPELINING and SMTPUTF8 (the latter but on a second port) and know recipients
outside ASCII.

Postfix is the installed Debian package run as a private instance (postfix -c DIR); its
system instance, /etc/postfix and the system's mail spool are never used. Exim and OpenSMTPD
conflict with the postfix package, so their .debs are fetched with apt-get download,
unpacked into the scratch folder and run inside a private mount namespace in which copies of
/etc/passwd and /etc/group (with their users added) are bind-mounted over the real ones.
Haraka is installed once from the npm registry into a cache folder and run with a config
folder of its own (its own envelope and queue plugins from haraka/ beside this file).

The tests may run as root or as a user with password-less sudo. Postfix, Exim and OpenSMTPD
start as root (through sudo -n for such a user) and deliver as the user running the tests,
so that what they store is readable; what only root can reach (their queues, the folders
they made as root) is listed, signalled and removed through sudo too.
"""

import fcntl
import functools
import glob
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import time

DOMAIN = "example.test"
KNOWN = ("a", "b", "c", "d")
REFUSED = "nobody@" + DOMAIN
SIZE_LIMIT = 102400
HOSTNAME = "mx." + DOMAIN

# The EHLO servers (PostfixEhlo, EximEhlo) also know e@ and jösé@DOMAIN, and a@ a domain
# outside ASCII both as UTF-8 and as its A-label (each form a mailbox of its own). Each also
# listens on a second port that offers all but SMTPUTF8.
EXTRA_KNOWN = ("e", "j\u00f6s\u00e9")  # e, jösé
IDN_DOMAIN = "b\u00fccher." + DOMAIN  # bücher.example.test
IDN_ACE = "xn--bcher-kva." + DOMAIN
IDN_KNOWN = "a"
assert IDN_ACE == IDN_DOMAIN.encode("idna").decode("ascii")

# A server log line naming any of these is a protocol fault of the client. Haraka logs every
# reply it sends (S: ...): a 500-504, 521 or 555 answers a command it could not take; it also
# names headers it could not parse.
PROTOCOL_COMPLAINT = re.compile(
    r"synchroni[sz]ation|pipelin|syntax|syntactic|too long|line length|"
    r"invalid command|unrecognized command|command unrecognized|bare <?lf|"
    r"bare line-feed|bare newline|helo command rejected|protocol error|"
    r"early_talker|did not look right|unsafe header|email-address returned error|"
    r"address at fault|\] S: (?:50[0-4]|521|555)\b", re.I)

# Users the unpacked daemons insist on, added only to the namespace's passwd/group copies.
EXIM_USER = "Debian-exim"
SMTPD_USERS = ("opensmtpd", "opensmtpq", "interop")

DEB_PACKAGES = ("exim4-base", "exim4-daemon-light", "opensmtpd")

AS_ROOT = os.geteuid() == 0
# postfix, postconf, saslpasswd2 and the like live in the sbin folders, which a user's PATH
# may leave out.
for _sbin in ("/usr/local/sbin", "/usr/sbin", "/sbin"):
    if _sbin not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + _sbin
# Caches shared by runs of one user: another user's copy is never run.
CACHE_SUFFIX = "" if AS_ROOT else "-%d" % os.getuid()
DEB_CACHE = "/tmp/smtp-interop-debs" + CACHE_SUFFIX
HARAKA_CACHE = "/tmp/smtp-interop-haraka" + CACHE_SUFFIX

HARAKA_VERSION = "3.1.1"
# The newest release whose package.json accepts Debian 12's Node.js 18 ("engines": {"node": ">=18"}).
HARAKA_NODE_MAJOR = 18
HARAKA_PLUGINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "haraka")


class ServerError(Exception):
    """A server could not be set up or started; the message carries its log."""


class ServerUnavailable(Exception):
    """The machine cannot run this server at all (too old a runtime); its tests are skipped
    with the reason."""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def run(cmd, timeout=60, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, text=True, **kw)


def files_under(path):
    return [os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs]


# -- what needs root ------------------------------------------------------------------------------

def as_root(argv):
    """argv run as root: as it is when the tests run as root, else through sudo, which must not
    ask for a password."""
    return list(argv) if AS_ROOT else ["sudo", "-n", "--"] + list(argv)


@functools.lru_cache(maxsize=None)
def root_problem():
    """Why this user cannot run commands as root, or None."""
    if AS_ROOT:
        return None
    try:
        r = run(["sudo", "-n", "true"], timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        return "sudo -n true: %s" % e
    return None if r.returncode == 0 else "sudo -n true: %s" % r.stdout.strip()


def check_root():
    problem = root_problem()
    if problem:
        raise ServerError("the private MTAs start as root: run the tests as root, or as a user "
                          "who may use sudo without a password (%s)" % problem)


def run_as_root(argv, timeout=60):
    r = run(as_root(argv), timeout=timeout)
    if r.returncode != 0:
        raise ServerError("%s failed:\n%s" % (" ".join(argv), r.stdout))
    return r


def chown(path, uid, gid):
    if AS_ROOT or (uid, gid) == (os.getuid(), os.getgid()):
        os.chown(path, uid, gid)
    else:
        run_as_root(["chown", "%d:%d" % (uid, gid), path])


def signal_group(pgid, sig, root):
    """Sends sig to a process group (root: one started as root); a group that is gone is no
    error."""
    if AS_ROOT or not root:
        try:
            os.killpg(pgid, sig)
        except (ProcessLookupError, PermissionError):
            pass
    else:
        run(as_root(["kill", "-s", signal.Signals(sig).name[3:], "--", "-%d" % pgid]), timeout=30)


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except PermissionError:  # another user's (root's) process
        return True
    except ProcessLookupError:
        return False


def root_files_under(paths):
    """The files below paths, also in folders only root may read."""
    if AS_ROOT:
        return [f for p in paths for f in files_under(p)]
    existing = [p for p in paths if os.path.lexists(p)]
    if not existing:
        return []
    return run(as_root(["find", *existing, "-type", "f"]), timeout=30).stdout.splitlines()


def remove_tree(path):
    """Removes path with everything below it, also what a daemon made there as root."""
    shutil.rmtree(path, ignore_errors=True)
    if os.path.lexists(path) and not AS_ROOT and not root_problem():
        run(as_root(["rm", "-rf", "--", path]), timeout=120)


def remove_workdir(workdir):
    """A test module's scratch folder removed at its end, unless INTEROP_KEEP=1 keeps it."""
    if os.environ.get("INTEROP_KEEP") != "1":
        remove_tree(workdir)


_debroots = {}


def debroot(workdir):
    """The Exim and OpenSMTPD packages, unpacked once below a test module's scratch folder."""
    if workdir not in _debroots:
        cache = os.environ.get("INTEROP_DEB_CACHE", DEB_CACHE)
        _debroots[workdir] = unpacked_debs(cache, os.path.join(workdir, "debroot"))
    return _debroots[workdir]


def mail_owner():
    """(uid, gid) the servers deliver as: nobody for root, else the user running the tests."""
    if AS_ROOT:
        nobody = pwd.getpwnam("nobody")
        return nobody.pw_uid, nobody.pw_gid
    return os.getuid(), os.getgid()


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def unpacked_debs(cache_dir, root_dir):
    """Fetches the Exim and OpenSMTPD packages once into cache_dir; unpacks them into root_dir."""
    os.makedirs(cache_dir, exist_ok=True)
    missing = [p for p in DEB_PACKAGES if not glob.glob(os.path.join(cache_dir, p + "_*.deb"))]
    if missing:
        r = run(["apt-get", "download", "-o", "APT::Sandbox::User=root", *missing],
                timeout=300, cwd=cache_dir)
        if r.returncode != 0:
            raise ServerError("apt-get download %s failed:\n%s" % (" ".join(missing), r.stdout))
    remove_tree(root_dir)
    os.makedirs(root_dir)
    for p in DEB_PACKAGES:
        deb = sorted(glob.glob(os.path.join(cache_dir, p + "_*.deb")))[-1]
        r = run(["dpkg-deb", "-x", deb, root_dir], timeout=120)
        if r.returncode != 0:
            raise ServerError("dpkg-deb -x %s failed:\n%s" % (deb, r.stdout))
    return root_dir


def installed_haraka(cache_dir):
    """(node, haraka script) with Haraka HARAKA_VERSION installed once by npm into a folder of
    cache_dir for that version: runs of other versions never remove it."""
    search = os.environ.get("PATH", "") + os.pathsep + "/usr/bin"
    node, npm = shutil.which("node", path=search), shutil.which("npm", path=search)
    if not node or not npm:
        raise ServerError("Haraka needs node and npm (Debian packages nodejs and npm): %s not found"
                          % " and ".join(n for n, p in (("node", node), ("npm", npm)) if not p))
    version = run([node, "--version"], timeout=30).stdout.strip()
    major = re.match(r"v(\d+)", version)
    if not major or int(major.group(1)) < HARAKA_NODE_MAJOR:
        raise ServerUnavailable("Haraka %s needs Node.js %d or later; %s is %s"
                                % (HARAKA_VERSION, HARAKA_NODE_MAJOR, node, version or "unknown"))
    cache_dir = os.path.join(cache_dir, HARAKA_VERSION)
    script = os.path.join(cache_dir, "node_modules", "Haraka", "bin", "haraka")
    # Written after a complete install, so an interrupted one is done again; the lock keeps
    # two test runs from installing into the same folder at once.
    marker = os.path.join(cache_dir, "installed-Haraka-" + HARAKA_VERSION)
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(cache_dir, ".lock"), "w") as lock:
        def locked():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False
        if not wait_for(locked, 400, step=0.5):
            raise ServerError("%s stayed locked by another install for 400 s" % cache_dir)
        if os.path.exists(marker) and os.path.exists(script):
            return node, script
        if os.path.exists(marker):
            os.remove(marker)
        shutil.rmtree(os.path.join(cache_dir, "node_modules"), ignore_errors=True)
        # --prefix: npm would otherwise install into a parent folder holding a package.json.
        r = run([npm, "install", "--prefix", cache_dir, "--no-audit", "--no-fund", "Haraka@" + HARAKA_VERSION],
                timeout=300, cwd=cache_dir)
        if r.returncode != 0:
            raise ServerError("npm install Haraka@%s in %s failed:\n%s" % (HARAKA_VERSION, cache_dir, r.stdout))
        r = run([node, script, "--version"], timeout=60)
        if HARAKA_VERSION not in r.stdout:
            raise ServerError("%s --version printed %r, not %s" % (script, r.stdout, HARAKA_VERSION))
        open(marker, "w").close()
    return node, script


def set_ini(path, section, values):
    """Sets keys of one section of an ini file from haraka -i: each line of the key is
    replaced, a key without one is added at the end of the section (None: the part before
    the first section). Commented lines stay as they are."""
    with open(path) as f:
        lines = f.read().splitlines()
    current, end, missing = None, -1, set(values)
    for i, line in enumerate(lines):
        m = re.match(r"\[(\w+)\]", line)
        if m:
            current = m.group(1)
            continue
        if current != section:
            continue
        end = i
        m = re.match(r"([\w.]+)\s*=", line)
        if m and m.group(1) in values:
            lines[i] = "%s=%s" % (m.group(1), values[m.group(1)])
            missing.discard(m.group(1))
    if missing and end < 0 and section is not None:
        raise ServerError("%s has no section [%s]" % (path, section))
    lines[end + 1:end + 1] = ["%s=%s" % (k, values[k]) for k in sorted(missing)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Server:
    """One private MTA. Subclasses fill in the configuration, the start and the queue check."""

    name = "server"
    root = True  # started as root
    # EHLO servers: PIPELINING offered, the extra recipients known, a second port without
    # SMTPUTF8.
    extensions = False

    def known_addresses(self):
        known = ["%s@%s" % (l, DOMAIN) for l in KNOWN]
        if self.extensions:
            known += ["%s@%s" % (l, DOMAIN) for l in EXTRA_KNOWN]
            known += ["%s@%s" % (IDN_KNOWN, d) for d in (IDN_DOMAIN, IDN_ACE)]
        return known

    def local_domains(self):
        return [DOMAIN] + ([IDN_DOMAIN, IDN_ACE] if self.extensions else [])

    @staticmethod
    def folder_of(address):
        """The mail folder an address's deliveries go to (recipient_of_dir reads it back)."""
        local, domain = address.rsplit("@", 1)
        return local if domain == DOMAIN else address

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, self.name)
        self.mail = os.path.join(self.dir, "mail")
        self.port = None
        self.ascii_port = None  # EHLO servers: the port without SMTPUTF8
        self.chunking_port = None  # EHLO servers: the port that offers CHUNKING as well
        self.procs = []

    # -- lifecycle -------------------------------------------------------------------------

    def start(self):
        if self.root:
            check_root()
        remove_tree(self.dir)
        os.makedirs(self.mail)
        self.port = free_port()
        if self.extensions:
            taken = {self.port}
            for name in ("ascii_port", "chunking_port"):
                port = free_port()
                while port in taken:
                    port = free_port()
                setattr(self, name, port)
                taken.add(port)
        self.configure()
        self.launch()
        ports = [p for p in (self.port, self.ascii_port, self.chunking_port) if p]
        try:
            listening = wait_for(lambda: self.alive() and all(port_open(p) for p in ports), 20)
        except BaseException:
            self.stop()
            raise
        if not listening:
            log = self.log_text()
            self.stop()
            raise ServerError("%s did not start listening on 127.0.0.1:%d\n--- log ---\n%s"
                              % (self.name, self.port, log))

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                signal_group(p.pid, signal.SIGTERM, self.root)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                signal_group(p.pid, signal.SIGKILL, self.root)
                p.wait(timeout=10)
        # Processes of the group that outlived its leader (delivery children, helpers).
        for p in self.procs:
            signal_group(p.pid, signal.SIGKILL, self.root)
        self.procs = []

    def spawn(self, cmd, log_path):
        log = open(log_path, "ab")
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        log.close()
        self.procs.append(p)
        return p

    def alive(self):
        return all(p.poll() is None for p in self.procs)

    # -- what a run left behind ------------------------------------------------------------

    def clear_mail(self):
        for entry in os.listdir(self.mail):
            shutil.rmtree(os.path.join(self.mail, entry), ignore_errors=True)

    def deliveries(self):
        """Maps each recipient to the files stored for it."""
        found = {}
        for local in sorted(os.listdir(self.mail)):
            files = sorted(f for f in files_under(os.path.join(self.mail, local))
                           if "/tmp/" not in f[len(self.mail):])
            if files:
                found[self.recipient_of_dir(local)] = files
        return found

    def recipient_of_dir(self, entry):
        return entry if "@" in entry else entry + "@" + DOMAIN

    def wait_idle(self, timeout=30):
        """Waits until the queue holds no message, i.e. every accepted message is delivered."""
        idle = wait_for(lambda: not self.queued(), timeout, step=0.1)
        time.sleep(0.3)  # let log writers catch up
        return idle

    def log_files(self):
        raise NotImplementedError

    def log_text(self):
        return "\n".join("==> %s <==\n%s" % (p, read_text(p)) for p in self.log_files())

    def log_mark(self):
        return {p: os.path.getsize(p) if os.path.exists(p) else 0 for p in self.log_files()}

    def log_since(self, mark):
        lines = []
        for p in self.log_files():
            try:
                with open(p, "rb") as f:
                    f.seek(mark.get(p, 0))
                    lines += f.read().decode("utf-8", "replace").splitlines()
            except FileNotFoundError:
                pass
        return lines

    def accepted_rcpts(self, lines):
        """Recipients the server logged as accepted at RCPT (with repeats), from log lines."""
        raise NotImplementedError

    # Header the server adds to each stored copy naming its envelope recipient.
    recipient_header = None
    # Whether a recipient given at RCPT more than once gets a copy per RCPT (else one).
    copy_per_rcpt = False


class Postfix(Server):
    name = "postfix"
    recipient_header = "X-Original-To"

    def configure(self):
        d = self.dir
        self.conf = os.path.join(d, "etc")
        self.queue = os.path.join(d, "spool")
        self.maillog = os.path.join(d, "maillog")
        meta = os.path.join(d, "meta")
        data = os.path.join(d, "data")
        # The Debian meta files (postfix-files, postfix-script, ...) copied, so that start-up
        # checks and create-missing read our copies, never write to /etc/postfix.
        shutil.copytree("/etc/postfix", meta, symlinks=True,
                        ignore=shutil.ignore_patterns("main.cf", "master.cf", "sasl", "*.db"))
        os.makedirs(self.conf)
        os.makedirs(self.queue)
        os.makedirs(data)
        postfix = pwd.getpwnam("postfix")
        chown(data, postfix.pw_uid, postfix.pw_gid)
        owner = mail_owner()
        chown(self.mail, *owner)
        # postlogd (root) appends to the log; made here, it stays readable by the tests.
        open(self.maillog, "a").close()
        os.chmod(self.maillog, 0o644)
        with open(os.path.join(self.conf, "vmailbox"), "w", encoding="utf-8") as f:
            for address in self.known_addresses():
                f.write("%s %s/\n" % (address, self.folder_of(address)))
        with open(os.path.join(self.conf, "rcpt_log"), "w", encoding="utf-8") as f:
            for domain in self.local_domains():
                f.write("%s WARN interop accepted recipient\n" % domain)
        shutil.copy("/etc/postfix/master.cf", self.conf)
        main = {
            "compatibility_level": "3.6",
            "queue_directory": self.queue,
            "data_directory": data,
            "meta_directory": meta,
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "myhostname": HOSTNAME,
            "mydomain": DOMAIN,
            "myorigin": HOSTNAME,
            "mydestination": "",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.1/32",
            "relay_domains": "",
            "alias_maps": "",
            "alias_database": "",
            "local_recipient_maps": "",
            "biff": "no",
            "maillog_file": self.maillog,
            "maillog_file_prefixes": d,
            "virtual_mailbox_domains": ", ".join(self.local_domains()),
            "virtual_mailbox_base": self.mail,
            "virtual_mailbox_maps": "texthash:" + os.path.join(self.conf, "vmailbox"),
            "virtual_uid_maps": "static:%d" % owner[0],
            "virtual_gid_maps": "static:%d" % owner[1],
            "virtual_minimum_uid": str(min(100, owner[0])),
            "unknown_virtual_mailbox_reject_code": "550",
            "message_size_limit": str(SIZE_LIMIT),
            # HELO must come first and name a fully qualified host or an address literal;
            # MAIL FROM and RCPT TO must hold a bare <address> (RFC 821 syntax).
            "smtpd_helo_required": "yes",
            "smtpd_helo_restrictions": "reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname",
            "strict_rfc821_envelopes": "yes",
            "smtpd_relay_restrictions": "reject_unauth_destination",
            # Unlisted recipients are refused first; every accepted one is logged once.
            "smtpd_recipient_restrictions": "reject_unlisted_recipient, check_recipient_access texthash:"
                                            + os.path.join(self.conf, "rcpt_log"),
            # No PIPELINING: a client must wait for each reply; one that does not is cut off.
            "smtpd_discard_ehlo_keywords": "silent-discard, pipelining, chunking",
            "smtpd_forbid_unauth_pipelining": "yes",
            "smtpd_forbid_bare_newline": "yes",
            "smtpd_forbid_bare_newline_exclusions": "",
            "smtpd_tls_security_level": "none",
            "smtp_tls_security_level": "none",
            "smtpd_client_restrictions": "",
        }
        if self.extensions:
            # PIPELINING offered (an unauthorised pipeline is still cut off and logged), and
            # SMTPUTF8 besides SIZE, 8BITMIME and ENHANCEDSTATUSCODES.
            main["smtpd_discard_ehlo_keywords"] = "silent-discard, chunking"
            main["smtputf8_enable"] = "yes"
        with open(os.path.join(self.conf, "main.cf"), "w", encoding="utf-8") as f:
            for k, v in main.items():
                f.write("%s = %s\n" % (k, v))
        pc = ["postconf", "-c", self.conf]
        service = "127.0.0.1:%d/inet = 127.0.0.1:%d inet n - n - - smtpd"
        cmds = [pc + ["-M#", "smtp/inet"],
                pc + ["-M#", "submission/inet"],
                pc + ["-M#", "smtps/inet"],
                pc + ["-Me", service % (self.port, self.port)],
                pc + ["-F", "*/*/chroot = n"]]
        if self.ascii_port:
            cmds.append(pc + ["-Me", service % (self.ascii_port, self.ascii_port) + " -o smtputf8_enable=no"])
            cmds.append(pc + ["-Me", service % (self.chunking_port, self.chunking_port)
                              + " -o smtpd_discard_ehlo_keywords=silent-discard"])
        for cmd in cmds:
            r = run(cmd)
            if r.returncode != 0:
                raise ServerError("%s failed:\n%s" % (" ".join(cmd), r.stdout))

    def launch(self):
        r = run(as_root(["postfix", "-c", self.conf, "start"]), timeout=60)
        if r.returncode != 0:
            raise ServerError("postfix -c %s start failed:\n%s\n--- log ---\n%s"
                              % (self.conf, r.stdout, self.log_text()))

    pid = None

    def master_pid(self):
        """The master's process id, read once it is there (root's file: through sudo)."""
        if self.pid is None:
            path = os.path.join(self.queue, "pid", "master.pid")
            if AS_ROOT:
                text = read_text(path)
            else:
                text = run(as_root(["cat", path]), timeout=30).stdout if os.path.lexists(path) else ""
            self.pid = int(text) if text.strip().isdigit() else None
        return self.pid

    def alive(self):
        pid = self.master_pid()
        return pid is not None and running(pid)

    def stop(self):
        pid = self.master_pid()
        if pid is None:
            return
        try:
            run(as_root(["postfix", "-c", self.conf, "stop"]), timeout=30)
        except subprocess.TimeoutExpired:
            pass
        wait_for(lambda: not self.alive(), 10)
        # master runs in a session of its own: its group holds every daemon of this instance.
        signal_group(pid, signal.SIGKILL, self.root)
        self.pid = None

    def queued(self):
        return bool(root_files_under([os.path.join(self.queue, q)
                                      for q in ("maildrop", "incoming", "active", "deferred", "hold")]))

    def log_files(self):
        return [self.maillog]

    def accepted_rcpts(self, lines):
        return [m.group(1).lower() for line in lines
                if "interop accepted recipient" in line
                for m in [re.search(r" to=<([^>]*)>", line)] if m]


def namespace_ids(names, own=(), first=64990):
    """uid/gid per user name: the test user's for the names in own, the system's where it has
    the user, else a free id of its own; and the names that get entries of their own in the
    namespace's passwd and group."""
    system = {p.pw_name: (p.pw_uid, p.pw_gid) for p in pwd.getpwall()}
    used = {u for u, _ in system.values()} | {g for _, g in system.values()} | \
           {g.gr_gid for g in grp.getgrall()}
    ids, new, n = {}, [], first
    for name in names:
        if name in own:
            ids[name] = (os.getuid(), os.getgid())
            new.append(name)
            continue
        if name in system:
            ids[name] = system[name]
            continue
        while n in used:
            n += 1
        ids[name] = (n, n)
        new.append(name)
        n += 1
    return ids, new


@functools.lru_cache(maxsize=None)
def mount_namespace_problem():
    """Why no private mount namespace can be made here, or None. Where / is no mount point (a
    plain chroot) its propagation cannot be made private, and without that the bind mounts
    would reach the system's own /etc."""
    check_root()
    r = run(as_root(["unshare", "--mount", "--propagation", "private", "true"]), timeout=30)
    if r.returncode == 0:
        return None
    problem = r.stdout.strip()
    if "propagation" in problem:
        problem += "; / is not a mount point here (a plain chroot?)"
    return problem


def require_mount_namespace():
    problem = mount_namespace_problem()
    if problem:
        raise ServerUnavailable("Exim and OpenSMTPD run in a private mount namespace, which cannot "
                                "be made here: %s" % problem)


class NamespacedServer(Server):
    """A daemon unpacked from its .deb, run in a private mount namespace."""

    user_names = ()
    # The user that stores the mail: the one running the tests when that is not root, so
    # that the tests can read what it stored.
    delivery_user = None

    def __init__(self, workdir, debroot):
        super().__init__(workdir)
        self.debroot = debroot
        own = () if AS_ROOT else (self.delivery_user,)
        self.ids, self.new_users = namespace_ids(self.user_names, own)

    def start(self):
        require_mount_namespace()
        super().start()

    def home(self, name):
        return "/nonexistent"

    def namespace_mounts(self):
        """(source, target) bind mounts made inside the namespace besides passwd/group."""
        return []

    def write_identity_files(self):
        passwd = os.path.join(self.dir, "passwd")
        group = os.path.join(self.dir, "group")
        for system, copy in (("/etc/passwd", passwd), ("/etc/group", group)):
            with open(system) as f:
                lines = [line for line in f if line.split(":", 1)[0] not in self.new_users]
            with open(copy, "w") as f:
                f.writelines(lines)
        with open(passwd, "a") as p, open(group, "a") as g:
            for name in self.new_users:
                uid, gid = self.ids[name]
                p.write("%s:x:%d:%d::%s:/usr/sbin/nologin\n" % (name, uid, gid, self.home(name)))
                g.write("%s:x:%d:\n" % (name, gid))
        return passwd, group

    def namespaced(self, argv):
        passwd, group = self.write_identity_files()
        mounts = [(passwd, "/etc/passwd"), (group, "/etc/group")] + self.namespace_mounts()
        script = "set -e\n"
        for src, dst in mounts:
            script += "mount --bind '%s' '%s'\n" % (src, dst)
        script += "exec " + " ".join("'%s'" % a for a in argv) + "\n"
        return as_root(["unshare", "--mount", "--propagation", "private", "sh", "-c", script])


class Exim(NamespacedServer):
    name = "exim"
    recipient_header = "Envelope-to"
    user_names = (EXIM_USER,)
    delivery_user = EXIM_USER

    def configure(self):
        d = self.dir
        self.binary = os.path.join(self.debroot, "usr/sbin/exim4")
        self.spool = os.path.join(d, "spool")
        self.logdir = os.path.join(d, "log")
        for p in (self.spool, self.logdir, self.mail):
            os.makedirs(p, exist_ok=True)
            chown(p, *self.ids[EXIM_USER])
        locals_ = " : ".join(sorted({a.rsplit("@", 1)[0] for a in self.known_addresses()}))
        if self.extensions:
            # PIPELINING (commands out of turn are still synchronization errors), SMTPUTF8 except
            # on the ASCII port, and a refusal with an enhanced code (Exim offers none itself).
            ehlo = f"""\
daemon_smtp_ports = {self.port} : {self.ascii_port} : {self.chunking_port}
pipelining_advertise_hosts = *
smtputf8_advertise_hosts = ${{if ={{$received_port}}{{{self.ascii_port}}}{{}}{{*}}}}
chunking_advertise_hosts = ${{if ={{$received_port}}{{{self.chunking_port}}}{{*}}{{}}}}
"""
            verify = "deny    message = 550 5.1.1 <$local_part@$domain>: unknown user\n" \
                     "          !verify = recipient"
        else:
            ehlo = f"""\
daemon_smtp_ports = {self.port}
# No PIPELINING: every command sent before its reply is a synchronization error.
pipelining_advertise_hosts =
chunking_advertise_hosts =
"""
            verify = "require verify = recipient"
        conf = f"""\
exim_path = {self.binary}
primary_hostname = {HOSTNAME}
domainlist local_domains = {" : ".join(self.local_domains())}
spool_directory = {self.spool}
log_file_path = {self.logdir}/%slog
pid_file_path = {d}/exim.pid
local_interfaces = 127.0.0.1
message_size_limit = {SIZE_LIMIT}
host_lookup =
rfc1413_hosts =
tls_advertise_hosts =
{ehlo}smtp_enforce_sync = true
keep_environment =
acl_smtp_helo = acl_helo
acl_smtp_rcpt = acl_rcpt
acl_smtp_data = acl_data
# pipelining: an L field on the <= line, "." or "*" after it when PIPECONNECT was offered
# (not used, used), then "-" when the commands did not come pipelined.
log_selector = +smtp_protocol_error +smtp_syntax_error +smtp_connection +received_recipients \\
  +smtp_incomplete_transaction +pipelining

begin acl
acl_helo:
  accept
acl_rcpt:
  deny    !domains = +local_domains
          message = relay not permitted
  {verify}
  accept
acl_data:
  require verify = header_syntax
  accept

begin routers
known:
  driver = accept
  domains = +local_domains
  local_parts = {locals_}
  transport = store

begin transports
store:
  driver = appendfile
  directory = {self.mail}/${{if eq{{$domain}}{{{DOMAIN}}}{{$local_part_data}}{{$local_part_data@$domain_data}}}}
  maildir_format
  create_directory
  user = {self.ids[EXIM_USER][0]}
  group = {self.ids[EXIM_USER][1]}
  envelope_to_add
  return_path_add
"""
        self.conf = os.path.join(d, "exim.conf")
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(conf)
        chown(self.conf, 0, 0)  # exim reads a configuration only when root owns it

    def launch(self):
        self.spawn(self.namespaced([self.binary, "-C", self.conf, "-bdf"]),
                   os.path.join(self.dir, "daemon.out"))

    def queued(self):
        return bool(files_under(os.path.join(self.spool, "input")))

    def log_files(self):
        return [os.path.join(self.logdir, n) for n in ("mainlog", "rejectlog", "paniclog")] + \
               [os.path.join(self.dir, "daemon.out")]

    def accepted_rcpts(self, lines):
        found = []
        for line in lines:
            if " <= " in line and " for " in line:
                found += [a.lower() for a in line.split(" for ", 1)[1].split()]
        return found


class PostfixEhlo(Postfix):
    """Postfix offering PIPELINING, SIZE, SMTPUTF8 and ENHANCEDSTATUSCODES (on ascii_port all
    but SMTPUTF8, on chunking_port CHUNKING too); the extra recipients known."""

    name = "postfix-ehlo"
    extensions = True


class EximEhlo(Exim):
    """Exim offering PIPELINING, SIZE and SMTPUTF8 (on ascii_port all but SMTPUTF8, on
    chunking_port CHUNKING too), refusing an unknown recipient with 550 5.1.1; the extra
    recipients known."""

    name = "exim-ehlo"
    extensions = True


class OpenSmtpd(NamespacedServer):
    name = "opensmtpd"
    recipient_header = "Delivered-To"
    copy_per_rcpt = True
    user_names = SMTPD_USERS
    delivery_user = "interop"

    def home(self, name):
        return self.mail if name == "interop" else "/var/lib/opensmtpd/empty"

    def namespace_mounts(self):
        # smtpd's compiled-in spool, chroot, control socket and helper paths, each a private
        # folder inside the namespace.
        return [(self.var_spool, "/var/spool"), (self.var_lib, "/var/lib"),
                (self.run_dir, "/run"), (self.libexec, "/usr/libexec")]

    def configure(self):
        d = self.dir
        for p in ("/var/spool", "/var/lib", "/run", "/usr/libexec"):
            if os.path.realpath(d).startswith(p + "/"):
                raise ServerError("scratch folder %s lies under %s, which the namespace hides" % (d, p))
        self.binary = os.path.join(self.debroot, "usr/sbin/smtpd")
        self.var_spool = os.path.join(d, "var-spool")
        self.var_lib = os.path.join(d, "var-lib")
        self.run_dir = os.path.join(d, "run")
        self.libexec = os.path.join(d, "libexec")
        for p in (self.var_spool, os.path.join(self.var_lib, "opensmtpd", "empty"), self.run_dir,
                  self.libexec):
            os.makedirs(p, exist_ok=True)
        os.symlink(os.path.join(self.debroot, "usr/libexec/opensmtpd"),
                   os.path.join(self.libexec, "opensmtpd"))
        chown(self.mail, *self.ids["interop"])
        deliver = os.path.join(d, "deliver.sh")
        with open(deliver, "w") as f:
            f.write('#!/bin/sh\n'
                    '# Stores standard input as one new file in the recipient\'s folder.\n'
                    'set -e\n'
                    'mkdir -p "$1"\n'
                    'f=$(mktemp "$1/msg.XXXXXX")\n'
                    'cat > "$f"\n')
        os.chmod(deliver, 0o755)
        known = ", ".join('"%s@%s"' % (l, DOMAIN) for l in KNOWN)
        vusers = ", ".join('"%s@%s" = "interop"' % (l, DOMAIN) for l in KNOWN)
        conf = f"""\
table known {{ {known} }}
table vusers {{ {vusers} }}
smtp max-message-size {SIZE_LIMIT}
listen on 127.0.0.1 port {self.port} hostname {HOSTNAME}
action "store" mda "{deliver} {self.mail}/%{{rcpt.user}}" virtual <vusers>
match from any for rcpt-to <known> action "store"
"""
        self.conf = os.path.join(d, "smtpd.conf")
        with open(self.conf, "w") as f:
            f.write(conf)

    def launch(self):
        self.spawn(self.namespaced([self.binary, "-d", "-f", self.conf]),
                   os.path.join(self.dir, "smtpd.log"))

    def queued(self):
        base = os.path.join(self.var_spool, "smtpd")
        return bool(root_files_under([os.path.join(base, q) for q in ("incoming", "queue", "temporary")]))

    def log_files(self):
        return [os.path.join(self.dir, "smtpd.log")]

    def accepted_rcpts(self, lines):
        return [m.group(1).lower() for line in lines
                if " smtp envelope " in line
                for m in [re.search(r" to=<([^>]*)>", line)] if m]


class Haraka(Server):
    """Haraka (Node.js) with the headers plugin, its RFC 1869 strict envelope syntax, the size
    limit, and two plugins of this folder: interop_envelope (RCPT for the known addresses
    only, 550 for any other) and interop_queue (one file per distinct recipient, Delivered-To
    first).
    It logs at PROTOCOL level, so every reply it sends is in its log."""

    name = "haraka"
    recipient_header = "Delivered-To"
    root = False

    def __init__(self, workdir, cache_dir):
        super().__init__(workdir)
        self.node, self.script = installed_haraka(cache_dir)

    def configure(self):
        self.home = os.path.join(self.dir, "haraka")
        self.logfile = os.path.join(self.dir, "haraka.log")
        r = run([self.node, self.script, "-i", self.home], timeout=60)
        if r.returncode != 0:
            raise ServerError("haraka -i %s failed:\n%s" % (self.home, r.stdout))
        conf = os.path.join(self.home, "config")
        # nodes=0: one process, no cluster workers.
        set_ini(os.path.join(conf, "smtp.ini"), None, {"listen": "127.0.0.1:%d" % self.port, "nodes": "0"})
        set_ini(os.path.join(conf, "connection.ini"), "main", {"strict_rfc1869": "true"})
        # RFC 5321's line limit: 998 octets and CR LF. Haraka's default (992) would flag and
        # rewrap lawful lines; a longer line is still logged ("DATA line length") and rewrapped.
        set_ini(os.path.join(conf, "connection.ini"), "max",
                {"bytes": str(SIZE_LIMIT), "data_line_length": "1000"})
        set_ini(os.path.join(conf, "log.ini"), "main", {"level": "protocol"})
        files = {
            "me": HOSTNAME,
            # The RFC 5322 checks of the headers plugin refuse the message (From and Date
            # present, singular headers once, a Date from 15 days back to 2 ahead); its other
            # checks only score.
            "headers.ini": "[reject]\nduplicate_singular=true\nmissing_required=true\ninvalid_date=true\n",
            "plugins": "interop_envelope\nheaders\ninterop_queue\n",
            "interop_known": "".join("%s@%s\n" % (l, DOMAIN) for l in KNOWN),
            "interop_mail": self.mail + "\n",
        }
        for name, text in files.items():
            with open(os.path.join(conf, name), "w") as f:
                f.write(text)
        for plugin in ("interop_envelope.js", "interop_queue.js"):
            shutil.copy(os.path.join(HARAKA_PLUGINS, plugin), os.path.join(self.home, "plugins"))

    def launch(self):
        self.spawn([self.node, self.script, "-c", self.home], self.logfile)

    def queued(self):
        # Copies being written, and anything Haraka's outbound queue took (nothing should).
        return any("/tmp/" in p[len(self.mail):] for p in files_under(self.mail)) or \
            bool(files_under(os.path.join(self.home, "queue")))

    def log_files(self):
        return [self.logfile]

    def accepted_rcpts(self, lines):
        return [m.group(1).lower() for line in lines
                for m in [re.search(r"\] S: 250 recipient <([^>]*)> OK", line)] if m]


def tail(text, lines=80):
    return "\n".join(text.splitlines()[-lines:])


def add_cases(cls, cases):
    """One test method on `cls` per case (a dict with a "name"), each running cls.run_case."""
    for c in cases:
        def test(self, c=c):
            self.run_case(c)
        test.__name__ = "test_" + c["name"]
        setattr(cls, test.__name__, test)


class ServerCases:
    """For a test class whose make_server gives its server: started once for the class, every
    test fails with the server's log when it could not start, or when SMTPSEND names no
    client; every test is skipped, saying why, where the machine cannot run the server (each
    counted as skipped, not the class once); the server stops after the class."""

    server = None
    start_error = None
    unavailable = None
    server_name = "server"

    @classmethod
    def make_server(cls):
        """The class's server, not yet started."""
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.smtpsend = os.environ.get("SMTPSEND")
        try:
            cls.server = cls.make_server()
            cls.server.start()
        except ServerUnavailable as e:
            cls.server, cls.unavailable = None, str(e)
        except ServerError as e:
            cls.start_error = str(e)  # the message carries the log
        except (OSError, subprocess.SubprocessError, RuntimeError) as e:
            log = cls.server.log_text() if cls.server else ""
            cls.start_error = "%s: %s\n--- log ---\n%s" % (type(e).__name__, e, log)

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.stop()

    def setUp(self):
        if self.unavailable:
            self.skipTest(self.unavailable)
        if not self.smtpsend or not os.access(self.smtpsend, os.X_OK):
            self.fail("SMTPSEND must name the smtpsend binary (got %r)" % self.smtpsend)
        if self.start_error:
            self.fail("%s could not be started:\n%s" % (self.server_name, tail(self.start_error)))
