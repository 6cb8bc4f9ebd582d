"""The library as a user installs and links it, and the Debian packages of it.

Installed: cmake --install into a temporary prefix; the consumers in consumer/ built outside
the source tree with find_package and with pkg-config and plain g++, each linked shared and
static (the Qt widget too, when Qt was built, and a QML program through the installed module
Tolvane.Smtp, when Qt Qml was found) and run against a local aiosmtpd without
LD_LIBRARY_PATH (the libraries find each other through RUNPATH $ORIGIN); the shared
targets and the shared pkg-config file used without OpenSSL's development files; the shared
libraries' exported symbols; the manual page.

DebianPackages: one cpack -G DEB run; each package's files, Depends, stripped binaries
with their debug symbols in the -dbgsym packages, ldconfig trigger and shlibs; and the
unpacked packages used as a user would (a consumer built against them, smtpsend sending); the
packages and Depends README names, against those made.

ReadmeExamples: README.md as a reader follows it. Its marked blocks (an HTML comment before a
fenced block: `<!-- example: PATH -->` a file of the examples, `<!-- server -->` the local
server, `<!-- run: FOLDER, sends N -->` commands run in the source folder or in the examples'
folder, `<!-- run: env -->` the settings those start with) are written out and run as
written, with only the server's port changed: the install into $HOME/.local, the examples
built with CMake and with pkg-config (shared and static), each message arriving at README's
own server; the --events legend and the options table against the control and smtpsend; the
links of README and docs/.

Environment: SMTP_BUILD_DIR, the build folder to install from."""
import email
import email.policy
import gzip
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import smtp_server  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("SMTP_BUILD_DIR", os.path.join(SOURCE, "build"))
README = os.path.join(SOURCE, "README.md")
CONSUMER = os.path.join(HERE, "consumer")


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def _files(root):
    return [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]


def _cpack_setting(name):
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as config:
        return re.search(rf'^set\({name} "([^"]*)"\)', config.read(), re.M).group(1)


def _cache_setting(name):
    """The value of a cache entry, or None when there is none."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        found = re.search(rf"^{name}:\w+=(.*)$", cache.read(), re.M)
    return found.group(1) if found else None


QT = "qt_runtime" in _cpack_setting("CPACK_COMPONENTS_ALL").split(";")
# A build with debug information (RelWithDebInfo, Debug, -g) has -dbgsym packages; one
# without (Release) has none.
DEBUG_INFO = ".debug_info" in run(["readelf", "-S", "-W", os.path.join(BUILD, "smtpsend")]).stdout
MULTIARCH = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()
LIBDIR = _cache_setting("CMAKE_INSTALL_LIBDIR")  # lib/<multiarch> unless chosen otherwise
# As a user's shell has it: no LD_LIBRARY_PATH, so programs find the libraries by themselves.
QT_ENV = {k: v for k, v in dict(os.environ, QT_QPA_PLATFORM="offscreen").items() if k != "LD_LIBRARY_PATH"}
# The QML module's folder, relative to the prefix (lib/<multiarch>/qt6/qml/Tolvane/Smtp), when
# Qt Qml was found; the import path is the folder above Tolvane/Smtp.
QML_DIR = _cache_setting("SMTP_QML_DIR") if QT else None
QML_IMPORTS = os.path.dirname(os.path.dirname(QML_DIR)) if QML_DIR else None
QML_FILES = ["libtolvane_smtp_qml.so", "qmldir", "tolvane_smtp_qml.qmltypes"]


def needed(binary):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run(["readelf", "-d", binary]).stdout)


def runpath(binary):
    return re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r\w*path: \[(.+)\]", run(["readelf", "-d", binary]).stdout)


def loaded_from(program):
    """Where the dynamic loader takes each of the project's libraries from, without LD_LIBRARY_PATH."""
    lines = run(["ldd", program], env=QT_ENV).stdout.splitlines()
    return {m.group(1): m.group(2) for m in (re.match(r"\s*(libtolvane\S+) => (\S+)", l) for l in lines) if m}


def readme_blocks():
    """README's marked blocks, in order: (kind, words, text) for each fenced block right after
    a comment `<!-- KIND -->` or `<!-- KIND: WORD, WORD -->`."""
    with open(README) as f:
        text = f.read()
    found = re.findall(r"^<!-- (\w+)(?::\s*(.*?))? -->\n```[\w.]*\n(.*?)^```$", text, re.M | re.S)
    return [(kind, [w.strip() for w in words.split(",")] if words else [], body) for kind, words, body in found]


def readme_section(heading):
    """The text of README's section under `## heading` (up to the next `## `)."""
    with open(README) as f:
        text = f.read()
    return re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", text, re.M | re.S).group(1)


class WithServer(unittest.TestCase):
    """A temporary folder and an aiosmtpd on 127.0.0.1 that records what it receives."""

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a subclass's setUpClass fails after this one (a failed
        # install or cpack run), so the server never outlives the class.
        cls.folder = tempfile.TemporaryDirectory(prefix="smtp-install-")
        cls.addClassCleanup(cls.folder.cleanup)
        cls.recorder = smtp_server.Recorder()
        cls.controller, cls.port = smtp_server.start(cls.recorder)
        cls.addClassCleanup(cls.controller.stop)

    def path(self, *names):
        return os.path.join(self.folder.name, *names)

    def delivered(self, argv, subject, env=None):
        before = len(self.recorder.messages)
        run(argv, env=env)
        self.assertTrue(self.recorder.wait(before + 1, timeout=10))
        message = email.message_from_bytes(self.recorder.messages[-1]["data"], policy=email.policy.default)
        self.assertEqual(message["Subject"], subject)
        self.assertIn("installed library", message.get_content())

    def consumer(self, name, prefix, *options):
        """Configures consumer/ against prefix in a folder of its own; returns the result."""
        build = self.path(name)
        return build, run(["cmake", "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
                           f"-DCONSUMER_QT={'ON' if QT else 'OFF'}",
                           f"-DCONSUMER_QML={'ON' if QML_DIR else 'OFF'}", *options], check=False)

    def build_and_send(self, name, prefix, libdir, *options, static=True):
        """Builds the consumers against prefix and has each send a message without
        LD_LIBRARY_PATH; a shared one must load its library and the ones that needs from
        libdir, a static one none of the project's."""
        build, configured = self.consumer(name, prefix, *options)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        run(["cmake", "--build", build, "-j8"])
        programs = [("consumer_shared", "libtolvane-smtp-asio.so.3")]
        if QT:
            programs.append(("qt_consumer_shared", "libtolvane-smtp-widget.so.3"))
        if static:
            programs += [(program.replace("shared", "static"), None) for program, _ in programs]
        env = dict(QT_ENV)
        if QML_DIR:
            # The QML program loads the module's plugin, which links libtolvane-smtp-qt.so.3.
            programs.append(("qml_consumer", None))
            env["QML_IMPORT_PATH"] = os.path.join(prefix, QML_IMPORTS)
        for program, library in programs:
            with self.subTest(program=program):
                self.delivered([os.path.join(build, program), str(self.port), f"{name} {program}"],
                               f"{name} {program}", env)
                self.assert_loaded_from(os.path.join(build, program), libdir, library)

    def assert_loaded_from(self, program, libdir, library):
        """program needs library (or, when None, none of the project's), and every one of the
        project's it loads comes from libdir."""
        ours = [n for n in needed(program) if n.startswith("libtolvane")]
        if library:
            self.assertIn(library, ours)
            found = loaded_from(program)
            self.assertIn(library, found)
            self.assertEqual({n: os.path.dirname(os.path.realpath(p)) for n, p in found.items()},
                             {n: os.path.realpath(libdir) for n in found})
        else:
            self.assertEqual(ours, [])


class Installed(WithServer):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        cls.libdir = os.path.join(cls.prefix, LIBDIR)

    def test_everything_goes_to_the_one_library_folder(self):
        lib = os.path.join(self.prefix, "lib")
        outside = [p for p in _files(lib) if not p.startswith(self.libdir + os.sep)]
        self.assertEqual(outside, [])
        expected = ["libtolvane-smtp.so.3.0.0", "libtolvane-smtp.a", "cmake/TolvaneSmtp/TolvaneSmtpConfig.cmake",
                    "pkgconfig/tolvane-smtp.pc"]
        if QT:
            expected.append("qt6/plugins/designer/libtolvane_smtp_designer.so")
        expected = [os.path.join(self.libdir, path) for path in expected]
        if QML_DIR:
            expected += [os.path.join(self.prefix, QML_DIR, name) for name in QML_FILES]
        for path in expected:
            self.assertTrue(os.path.isfile(path), path)

    def test_find_package_consumers_link_shared_and_static(self):
        self.build_and_send("cmake", self.prefix, self.libdir)

    def test_shared_targets_need_no_openssl(self):
        # As on a machine without libssl-dev: find_package(OpenSSL) finds nothing.
        no_openssl = "-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON"
        self.build_and_send("no-openssl", self.prefix, self.libdir, no_openssl, "-DCONSUMER_STATIC=OFF", static=False)
        # The static targets (COMPONENTS Static) do need it, and say so.
        _, configured = self.consumer("no-openssl-static", self.prefix, no_openssl, "-DCONSUMER_STATIC=ON")
        self.assertNotEqual(configured.returncode, 0)
        self.assertIn("OpenSSL", configured.stderr)

    def test_pkg_config_consumers_link_shared_and_static(self):
        pcdir = os.path.join(self.libdir, "pkgconfig")
        cases = [("tolvane-smtp-asio", "main.cpp", False)]
        if QT:
            cases.append(("tolvane-smtp-qt", "qt_main.cpp", False))
        cases += [(module, source, True) for module, source, _ in cases]
        for module, source, static in cases:
            with self.subTest(module=module, static=static):
                if static or module == "tolvane-smtp-qt":
                    env = dict(os.environ, PKG_CONFIG_PATH=pcdir)
                else:
                    # Only this prefix's files: no openssl.pc, as without libssl-dev.
                    env = dict(os.environ, PKG_CONFIG_LIBDIR=pcdir)
                flags = run(["pkg-config", *(["--static"] if static else []), "--cflags", "--libs", module],
                            env=env).stdout.split()
                program = self.path(f"pc-{module}-{'static' if static else 'shared'}")
                ours = [f for f in flags if f.startswith("-ltolvane")]
                # As README says: static, the project's libraries, then all that pkg-config
                # --static names (the project's again, which the linker then passes over);
                # shared, the program's own RUNPATH names the folder.
                link = ["-Wl,-Bstatic", *ours, "-Wl,-Bdynamic", *flags] if static else [*flags, f"-Wl,-rpath,{self.libdir}"]
                run(["g++", "-std=c++20", "-DQT_NO_KEYWORDS", os.path.join(CONSUMER, source), "-o", program, *link])
                self.delivered([program, str(self.port), f"pkg-config {module} {static}"],
                               f"pkg-config {module} {static}", QT_ENV)
                library = None if static else {"tolvane-smtp-asio": "libtolvane-smtp-asio.so.3",
                                               "tolvane-smtp-qt": "libtolvane-smtp-widget.so.3"}[module]
                self.assert_loaded_from(program, self.libdir, library)

    def test_shared_libraries_export_the_api_and_nothing_else(self):
        def symbols(name, dynamic=True):
            return run(["nm", "-C", *(["-D"] if dynamic else []), "--defined-only",
                        os.path.join(self.libdir, name)]).stdout

        control = symbols("libtolvane-smtp.so")
        for symbol in ("tolvane::Smtp::SendMessage()", "tolvane::Smtp::Smtp(", "tolvane::Variant::",
                       "tolvane::catalogue::ErrorText(", "typeinfo for tolvane::RuntimeFailure"):
            self.assertIn(symbol, control)
        self.assertNotIn("tolvane::SmtpControl::", control)
        self.assertNotIn("tolvane::ReplyBuffer", control)
        asio = symbols("libtolvane-smtp-asio.so")
        self.assertIn("tolvane::AsioSocket::SendData(", asio)
        self.assertEqual(re.findall(r"^\S+ \S+ asio::.*$", asio, re.M), [])
        # Nothing outside the API's namespace: no template of the C++ library they instantiated.
        ours = re.compile(r"^\S+ \S+ ((typeinfo|typeinfo name|vtable) for )?tolvane::")
        for name, listing in (("libtolvane-smtp.so", control), ("libtolvane-smtp-asio.so", asio)):
            self.assertEqual([l for l in listing.splitlines() if not ours.match(l)], [], name)
        if QT:
            qt = symbols("libtolvane-smtp-qt.so")
            for symbol in ("tolvane::QtSocket::SendData(", "tolvane::SmtpClient::send()",
                           "tolvane::SmtpClient::staticMetaObject"):
                self.assertIn(symbol, qt)
            widget = symbols("libtolvane-smtp-widget.so")
            for symbol in ("Smtp::SendMessage()", "Smtp::staticMetaObject", "Smtp::Outcome("):
                self.assertIn(symbol, widget)
            # The widget uses SmtpClient in libtolvane-smtp-qt.so.3; it holds no copy of it, nor
            # of the control.
            local = symbols("libtolvane-smtp-widget.so", dynamic=False)
            self.assertNotIn("tolvane::SmtpControl::", local)
            self.assertNotIn("tolvane::SmtpClient::", local)
            self.assertIn("libtolvane-smtp-qt.so.3", needed(os.path.join(self.libdir, "libtolvane-smtp-widget.so")))
            # SmtpClient and its QML module serve QGuiApplication programs: no QtWidgets, no QtGui.
            faces = [os.path.join(self.libdir, "libtolvane-smtp-qt.so")]
            if QML_DIR:
                faces.append(os.path.join(self.prefix, QML_DIR, "libtolvane_smtp_qml.so"))
            for face in faces:
                self.assertEqual([n for n in needed(face) if re.match(r"libQt6(Widgets|Gui)\.", n)], [], face)

    def test_shared_libraries_find_each_other_in_their_folder(self):
        # Each one's RUNPATH is its own folder, where all it needs of the project's is; smtpsend
        # and the Designer plugin link the static libraries and need none of them.
        libraries = [p for p in _files(self.libdir) if re.search(r"/libtolvane[^/]*\.so\.3\.0\.0$", p)]
        self.assertEqual(len(libraries), 4 if QT else 2)
        for path in libraries:
            with self.subTest(library=os.path.basename(path)):
                self.assertEqual(runpath(path), ["$ORIGIN"])
                for name in needed(path):
                    if name.startswith("libtolvane"):
                        self.assertTrue(os.path.exists(os.path.join(self.libdir, name)), name)
        others = [os.path.join(self.prefix, "bin", "smtpsend")]
        if QT:
            others.append(os.path.join(self.libdir, "qt6/plugins/designer/libtolvane_smtp_designer.so"))
        for path in others:
            self.assertEqual([n for n in needed(path) if n.startswith("libtolvane")], [], path)

    def test_manual_page_has_its_sections_and_every_option(self):
        with gzip.open(os.path.join(self.prefix, "share", "man", "man1", "smtpsend.1.gz"), "rt") as page:
            manual = page.read()
        sections = {s.split("\n", 1)[0].strip('"'): s for s in re.split(r"^\.SH ", manual, flags=re.M)[1:]}
        self.assertEqual(list(sections), ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                          "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"])
        help_text = run([os.path.join(self.prefix, "bin", "smtpsend"), "--help"]).stdout
        listed = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", help_text))
        tags = re.findall(r"^\.TP\n(.*)$", sections["OPTIONS"], re.M)
        described = {o.replace("\\-", "-") for tag in tags for o in re.findall(r"\\-\\-[a-z](?:[a-z0-9]|\\-)*", tag)}
        self.assertEqual(described, listed | {"--help"})  # --help need not list itself
        self.assertEqual(re.findall(r"^\.TP\n\.B (\d+)$", sections["EXIT STATUS"], re.M), ["0", "1", "2", "3", "4"])
        variables = re.findall(r"^\.TP\n\.B (\S+)$", sections["ENVIRONMENT"], re.M)
        self.assertIn("SMTPSEND_PASSWORD", variables)
        self.assertEqual(set(variables), set(re.findall(r"\bSMTPSEND_[A-Z0-9_]+", help_text)))
        lint = run(["groff", "-man", "-ww", "-z"], input=manual)
        self.assertEqual(lint.stderr, "")


# What each package must hold (paths) and must not (patterns); every package also holds
# its copyright file.
LIB = f"./usr/lib/{MULTIARCH}/"
INC = "./usr/include/tolvane/smtp/"
CMAKE = LIB + "cmake/TolvaneSmtp/"
CONTENTS = {
    "libtolvane-smtp3": (
        [LIB + f for f in ("libtolvane-smtp.so.3", "libtolvane-smtp.so.3.0.0", "libtolvane-smtp-asio.so.3",
                           "libtolvane-smtp-asio.so.3.0.0")],
        [r"\.so$", r"\.a$", "/include/", "/bin/", "/cmake/"]),
    "libtolvane-smtp-dev": (
        [INC + "Smtp.h", INC + "AsioSocket.h", LIB + "libtolvane-smtp.so", LIB + "libtolvane-smtp-asio.so",
         LIB + "libtolvane-smtp.a", LIB + "libtolvane-smtp-asio.a", CMAKE + "TolvaneSmtpConfig.cmake",
         CMAKE + "TolvaneSmtpTargets.cmake", CMAKE + "TolvaneSmtpStaticTargets.cmake",
         LIB + "pkgconfig/tolvane-smtp.pc", LIB + "pkgconfig/tolvane-smtp-asio.pc"],
        [r"\.so\.3", "SmtpControl.h", "QtHost.h", "SmtpWidget.h", "/bin/"]),
    "smtpsend": (
        ["./usr/bin/smtpsend", "./usr/share/man/man1/smtpsend.1.gz"],
        ["/lib/", "/include/"]),
}
if QT:
    CONTENTS.update({
        "libtolvane-smtp-qt3": (
            [LIB + "libtolvane-smtp-qt.so.3.0.0", LIB + "libtolvane-smtp-widget.so.3.0.0"]
            + [f"./usr/{QML_DIR}/{name}" for name in (QML_FILES if QML_DIR else [])],
            [rf"^{re.escape(LIB)}[^/]*\.so$", r"\.a$", "/include/", r"libtolvane-smtp(-asio)?\.so", "/designer/"]),
        # Only Designer needs the plugin (and Qt's libqt6designer6); applications do not.
        "libtolvane-smtp-qt-designer": (
            [LIB + "qt6/plugins/designer/libtolvane_smtp_designer.so"],
            [rf"^{re.escape(LIB)}[^/]*$", r"\.a$", "/include/", "/bin/"]),
        "libtolvane-smtp-qt-dev": (
            [INC + "QtHost.h", INC + "QtSocket.h", INC + "SmtpClient.h", INC + "SmtpWidget.h", INC + "SmtpConstants.h",
             LIB + "libtolvane-smtp-qt.so", LIB + "libtolvane-smtp-widget.so", LIB + "libtolvane-smtp-qt.a",
             LIB + "libtolvane-smtp-widget.a", CMAKE + "TolvaneSmtpQtTargets.cmake",
             CMAKE + "TolvaneSmtpQtStaticTargets.cmake", LIB + "pkgconfig/tolvane-smtp-qt.pc"],
            [r"\.so\.3", r"/Smtp\.h$", "/designer/"]),
    })
# Depends: the packages that must be named, and patterns no name may match. The packages with
# binaries (BINARIES) have theirs from dpkg-shlibdeps, which adds versions.
DEPENDS = {
    "libtolvane-smtp3": ({"libc6", "libstdc++6", "libssl3"}, [r"-dev$", r"^libqt6"]),
    "libtolvane-smtp-dev": ({"libtolvane-smtp3", "libasio-dev", "libssl-dev", "libidn2-dev"}, [r"^libqt6", r"^qt6"]),
    "smtpsend": ({"libc6", "libstdc++6", "libssl3"}, [r"-dev$", r"^libqt6", r"^qt6", r"^libtolvane"]),
    "libtolvane-smtp-qt3": ({"libtolvane-smtp3", "libqt6core6", "libqt6network6", "libqt6widgets6"}
                            | ({"libqt6qml6"} if QML_DIR else set()), [r"-dev$", r"^libqt6designer"]),
    "libtolvane-smtp-qt-designer": ({"libtolvane-smtp-qt3", "libqt6designer6", "libqt6widgets6"}, [r"-dev$"]),
    "libtolvane-smtp-qt-dev": ({"libtolvane-smtp-qt3", "libtolvane-smtp-dev", "qt6-base-dev"}, []),
}
BINARIES = ["libtolvane-smtp3", "smtpsend"] + (["libtolvane-smtp-qt3", "libtolvane-smtp-qt-designer"] if QT else [])
# The shlibs file of each library package: library name and soname version.
SHLIBS = {"libtolvane-smtp3": ["libtolvane-smtp 3", "libtolvane-smtp-asio 3"],
          "libtolvane-smtp-qt3": ["libtolvane-smtp-qt 3", "libtolvane-smtp-widget 3"]}


def listing(package):
    """The paths of a package (the targets of links left out), directories ending in /."""
    lines = run(["dpkg-deb", "-c", package]).stdout.splitlines()
    return [line.split(None, 5)[5].split(" -> ")[0] for line in lines]


def depends(package):
    """Depends as {name: version constraint or ''}."""
    field = run(["dpkg-deb", "-f", package, "Depends"]).stdout.strip()
    entries = [re.match(r"\s*([a-z0-9.+-]+)\s*(?:\(([^)]*)\))?", part) for part in field.split(",") if part.strip()]
    return {m.group(1): m.group(2) or "" for m in entries}


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class DebianPackages(WithServer):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        out = os.path.join(cls.folder.name, "deb")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")])
        made = [os.path.join(out, f) for f in os.listdir(out) if f.endswith((".deb", ".ddeb"))]
        named = {run(["dpkg-deb", "-f", p, "Package"]).stdout.strip(): p for p in made}
        cls.debs = {n: p for n, p in named.items() if p.endswith(".deb")}
        cls.ddebs = {n: p for n, p in named.items() if p.endswith(".ddeb")}
        cls.root = os.path.join(cls.folder.name, "root")
        cls.debug_root = os.path.join(cls.folder.name, "debug-root")
        for package in cls.debs.values():
            run(["dpkg", "-x", package, cls.root])
        for package in cls.ddebs.values():
            run(["dpkg", "-x", package, cls.debug_root])

    def test_one_run_makes_each_package_and_its_debug_symbols(self):
        self.assertEqual(set(self.debs), set(CONTENTS))
        self.assertEqual(set(self.ddebs), {f"{name}-dbgsym" for name in BINARIES} if DEBUG_INFO else set())

    def test_each_package_holds_its_own_files_in_the_one_library_folder(self):
        owner = {}
        for name, (present, absent) in CONTENTS.items():
            with self.subTest(package=name):
                paths = listing(self.debs[name])
                files = [p for p in paths if not p.endswith("/")]
                for path in present + [f"./usr/share/doc/{name}/copyright"]:
                    self.assertIn(path, files)
                for pattern in absent:
                    self.assertEqual([p for p in files if re.search(pattern, p)], [], pattern)
                self.assertEqual([p for p in files if p.startswith("./usr/lib/") and not p.startswith(LIB)], [])
                for path in files:
                    self.assertNotIn(path, owner, f"{path} is in {owner.get(path)} too")
                    owner[path] = name
                with open(os.path.join(self.root, "usr/share/doc", name, "copyright")) as copyright_file:
                    text = copyright_file.read()
                self.assertIn("Copyright 2026 Tolvane", text)
                self.assertIn("License: MIT", text)

    def test_depends_are_computed_and_split(self):
        for name, (required, forbidden) in DEPENDS.items():
            if name not in self.debs:
                continue
            with self.subTest(package=name):
                found = depends(self.debs[name])
                self.assertLessEqual(required, set(found), found)
                for pattern in forbidden:
                    self.assertEqual([n for n in found if re.search(pattern, n)], [], pattern)
                if name in BINARIES:
                    self.assertRegex(found["libc6"], r"^>= \d")
        version = run(["dpkg-deb", "-f", self.debs["libtolvane-smtp-dev"], "Version"]).stdout.strip()
        self.assertEqual(depends(self.debs["libtolvane-smtp-dev"])["libtolvane-smtp3"], f"= {version}")
        if QT:
            self.assertEqual(depends(self.debs["libtolvane-smtp-qt-designer"])["libtolvane-smtp-qt3"], f"= {version}")

    def test_readme_names_the_packages_made_and_their_depends(self):
        # Its table: one row per package, Depends exactly as dpkg-deb reads them from the
        # package; its apt lines install files cpack made.
        table = dict(re.findall(r"^\| `([a-z0-9.+-]+)` \|.*\| `([^`]*)` \|$", readme_section("Install and link"), re.M))
        self.assertEqual(set(self.debs), set(table) & set(CONTENTS))
        for name, package in self.debs.items():
            with self.subTest(package=name):
                self.assertEqual(table[name], run(["dpkg-deb", "-f", package, "Depends"]).stdout.strip())
        (block,) = [body for kind, _, body in readme_blocks() if kind == "packages"]
        files = {os.path.basename(p) for p in self.debs.values()}
        named = re.findall(r"\./build/(\S+\.deb)", block)
        self.assertTrue(named)
        self.assertLessEqual(set(named) - {n for n in named if "-qt" in n and not QT}, files)

    def test_binaries_are_stripped_and_their_debug_symbols_in_dbgsym(self):
        elves = [p for p in _files(self.root) if not os.path.islink(p) and is_elf(p)]
        archives = [p for p in _files(self.root) if p.endswith(".a")]
        # The two libraries and smtpsend; with Qt its two libraries, the Designer plugin and the
        # QML module's plugin.
        self.assertEqual(len(elves), 3 + (3 if QT else 0) + (1 if QML_DIR else 0))
        for path in elves + archives:
            with self.subTest(file=os.path.relpath(path, self.root)):
                self.assertNotIn(".debug_info", run(["readelf", "-S", "-W", path]).stdout)
                if path in elves:
                    self.assertIn(", stripped", run(["file", path]).stdout)
                    if not DEBUG_INFO:
                        continue
                    build_id = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path]).stdout).group(1)
                    debug = os.path.join(self.debug_root, "usr/lib/debug/.build-id", build_id[:2], build_id[2:] + ".debug")
                    self.assertIn(".debug_info", run(["readelf", "-S", "-W", debug]).stdout)

    def test_library_packages_trigger_ldconfig_and_declare_shlibs(self):
        version = run(["dpkg-deb", "-f", self.debs["libtolvane-smtp3"], "Version"]).stdout.strip()
        for name, package in self.debs.items():
            with self.subTest(package=name):
                control = self.path("control", name)
                os.makedirs(control)
                run(["dpkg-deb", "-e", package, control])

                def read(file):
                    path = os.path.join(control, file)
                    if not os.path.exists(path):
                        return []
                    with open(path) as f:
                        return f.read().splitlines()

                if name in SHLIBS:
                    self.assertIn("activate-noawait ldconfig", read("triggers"))
                    self.assertEqual(sorted(read("shlibs")), sorted(f"{library} {name} (>= {version})"
                                                                    for library in SHLIBS[name]))
                else:
                    self.assertEqual(read("triggers") + read("shlibs"), [])

    def test_unpacked_packages_build_consumers_and_send(self):
        usr = os.path.join(self.root, "usr")
        self.build_and_send("packaged", usr, os.path.join(usr, "lib", MULTIARCH))
        smtpsend = os.path.join(usr, "bin", "smtpsend")
        self.delivered([smtpsend, "--server", "127.0.0.1", "--port", str(self.port), "--from", "a@example.org",
                        "--to", "b@example.org", "--subject", "packaged smtpsend",
                        "--text", "Sent by the installed library's smtpsend."], "packaged smtpsend")


def messages_printed(log):
    """The messages aiosmtpd's own handler (python3 -m aiosmtpd -n) printed to its log."""
    with open(log, "rb") as f:
        text = f.read()
    return [email.message_from_bytes(m, policy=email.policy.default)
            for m in re.findall(rb"^-+ MESSAGE FOLLOWS -+\n(.*?)^-+ END MESSAGE -+$", text, re.M | re.S)]


@unittest.skipUnless(LIBDIR == f"lib/{MULTIARCH}" == "lib/x86_64-linux-gnu", "README's paths are those of amd64")
class ReadmeExamples(unittest.TestCase):
    """README.md followed as written, against its own local server (see the module's text)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="smtp-readme-")
        cls.addClassCleanup(cls.folder.cleanup)
        root = cls.folder.name
        # The reader's source folder (its build/ and README.md), home and examples' folder.
        cls.tree, home, cls.examples = (os.path.join(root, n) for n in ("tree", "home", "examples"))
        for folder in (cls.tree, home, cls.examples):
            os.makedirs(folder)
        os.symlink(os.path.abspath(BUILD), os.path.join(cls.tree, "build"))
        os.symlink(README, os.path.join(cls.tree, "README.md"))
        cls.blocks = readme_blocks()
        for kind, words, body in cls.blocks:
            if kind == "example" and (QT or "qt" not in words[1:]):
                path = os.path.join(cls.examples, words[0])
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(body)
        # As on a fresh machine: Debian's python3 and compilers, none of this shell's settings
        # for finding libraries or a Qt platform (README sets one where it needs one); warnings
        # are errors in the CMake builds.
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH", "QT_PLUGIN_PATH",
                                "QML_IMPORT_PATH", "CXXFLAGS", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=home, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""), PYTHONUNBUFFERED="1",
                       CXXFLAGS="-Wall -Wextra -Wpedantic -Werror")
        cls.port = smtp_server.free_port()
        (server,) = [body for kind, _, body in cls.blocks if kind == "server"]
        cls.log = os.path.join(root, "server.log")
        with open(cls.log, "wb") as log:
            cls.server = subprocess.Popen(["bash", "-c", cls.on_port(server)], cwd=root, env=cls.env, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        cls.addClassCleanup(cls.stop_server)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                if cls.server.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"README's server did not start: {open(cls.log).read()}")
                time.sleep(0.1)

    @classmethod
    def stop_server(cls):
        os.killpg(cls.server.pid, signal.SIGTERM)
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(cls.server.pid, signal.SIGKILL)
            cls.server.wait()

    @classmethod
    def on_port(cls, text):
        return text.replace("2525", str(cls.port))

    def arrived(self, count):
        deadline = time.monotonic() + 10
        while len(messages_printed(self.log)) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return messages_printed(self.log)

    def test_every_command_and_example_runs_as_written(self):
        env_block = "".join(body for kind, words, body in self.blocks if kind == "run" and words == ["env"])
        runs = [(words, body) for kind, words, body in self.blocks if kind == "run" and words != ["env"]]
        # The reader installs (in the source folder) before building the examples.
        runs.sort(key=lambda run_: run_[0][0] != "tree")
        self.assertEqual({words[0] for words, _ in runs}, {"tree", "examples"})
        for words, body in runs:
            with self.subTest(block=body.split("\n")[0]):
                if "qt" in words and not QT:
                    self.skipTest("Qt was not built")
                before = len(messages_printed(self.log))
                script = "set -eo pipefail\n" + (env_block if words[0] == "examples" else "") + self.on_port(body)
                folder = self.tree if words[0] == "tree" else self.examples
                # Bytes as printed: a CR LF would be read as one line end in text mode.
                done = subprocess.run(["bash", "-c", script], cwd=folder, env=self.env, capture_output=True,
                                      timeout=600)
                result = subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode(errors="replace"),
                                                     done.stderr.decode(errors="replace"))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                sends = int(next((w.split()[1] for w in words if w.startswith("sends ")), 0))
                arrived = self.arrived(before + sends)
                self.assertEqual(len(arrived), before + sends, result.stdout + result.stderr)
                self.assertEqual([m["Subject"] for m in arrived[before:] if not m["Subject"]], [])
                # What README says a program prints ("# prints: LINE", "# ..., then: LINE"), and
                # never a stray line end.
                self.assertNotIn("\r", result.stdout)
                lines = result.stdout.splitlines()
                for said in re.findall(r"#[^#\n]*?(?:prints|then): (.*)$", body, re.M):
                    self.assertIn(said.strip(), lines)
                if "events" in words:
                    self.check_events(body, lines)
        # Where nothing listens, the examples say so and exit 1.
        closed = str(smtp_server.free_port())
        for program in ["build/send_and_wait", "build/event_loop"] + (["qt/build/qt_runtime"] if QT else []):
            with self.subTest(program=program, port=closed):
                failed = run([os.path.join(self.examples, program), "127.0.0.1", closed], check=False,
                             cwd=self.examples, env=self.env)
                self.assertEqual(failed.returncode, 1, failed.stdout + failed.stderr)
                self.assertRegex(failed.stdout, r"(?m)^not sent")

    def check_events(self, block, lines):
        """The events printed against README's sample and legend."""
        section = readme_section("smtpsend")
        sample = re.search(re.escape(block) + r"```\n\n```\n(.*?)^```$", section, re.M | re.S).group(1).splitlines()

        def statuses(events):
            return [e for e in events if e.startswith("Status ")]

        # Status 12 comes before or after Status 1 (see the legend); the others in order.
        self.assertEqual(sorted(statuses(lines)), sorted(statuses(sample)))
        self.assertEqual([e for e in statuses(lines) if not e.startswith("Status 12 ")],
                         [e for e in statuses(sample) if not e.startswith("Status 12 ")])
        self.assertTrue(lines[-1].startswith("Outcome 0 250 "), lines[-1])
        legend = section[section.index("- `ControlState`"):]
        for name in {line.split()[0] for line in lines}:
            self.assertIn(f"`{name}`", legend)
        # Every status number and text the control has.
        with open(os.path.join(SOURCE, "control", "Catalogue.h")) as f:
            catalogue = f.read()
        status = re.search(r"^- `Status`.*?(?=^- )", legend, re.M | re.S).group(0)
        status = re.sub(r"\s+", " ", status)
        numbers = re.findall(r"^\s+Status\w+ = (\d+),", catalogue, re.M)
        self.assertGreater(len(numbers), 15)
        for number in numbers:
            self.assertRegex(status, rf"[;:] {number} [\"a-z]", number)
        texts = re.findall(r'= "([^"]*)";', catalogue.split("// Status texts.")[1].split("// Status numbers.")[0])
        for text in texts:
            self.assertIn(text.strip(), status)

    @unittest.skipUnless(shutil.which("clang-format"), "no clang-format")
    def test_examples_follow_the_format_of_the_sources(self):
        sources = [os.path.join(self.examples, words[0]) for kind, words, _ in self.blocks
                   if kind == "example" and words[0].endswith(".cpp") and (QT or "qt" not in words[1:])]
        self.assertTrue(sources)
        run(["clang-format", "--dry-run", "-Werror", f"--style=file:{os.path.join(SOURCE, '.clang-format')}", *sources])

    def test_options_table_and_commands_match_smtpsend_help(self):
        help_text = run([os.path.join(BUILD, "smtpsend"), "--help"]).stdout
        listed = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", help_text)) | {"--help"}
        section = readme_section("smtpsend")
        table = "\n".join(l for l in section.splitlines() if l.startswith("| `--"))
        self.assertEqual(set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", table)), listed)
        # Every option README's commands give smtpsend, the provider's too (it needs a real one).
        with open(README) as f:
            commands = re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
        given = {o for c in commands for line in re.findall(r"smtpsend (?:[^\n]|\\\n)*", c)
                 for o in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", line)}
        self.assertIn("--starttls", given)
        self.assertLessEqual(given, listed)

    def test_links_of_readme_and_docs_lead_somewhere(self):
        def headings(path):
            with open(path) as f:
                text = re.sub(r"^```.*?^```$", "", f.read(), flags=re.M | re.S)
            titles = re.findall(r"^#+ (.+)$", text, re.M)
            return {re.sub(r"[^a-z0-9 _-]", "", t.lower()).replace(" ", "-") for t in titles}

        docs = [README] + [os.path.join(SOURCE, "docs", n) for n in os.listdir(os.path.join(SOURCE, "docs"))
                           if n.endswith(".md")]
        self.assertGreater(len(docs), 1)
        for doc in docs:
            with open(doc) as f:
                text = re.sub(r"^```.*?^```$", "", f.read(), flags=re.M | re.S)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                with self.subTest(doc=os.path.basename(doc), link=target):
                    path, _, anchor = target.partition("#")
                    dest = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
                    self.assertTrue(os.path.exists(dest))
                    if anchor:
                        self.assertIn(anchor, headings(dest))


if __name__ == "__main__":
    unittest.main()
