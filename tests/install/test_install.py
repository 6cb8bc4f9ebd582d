"""The library as a user installs and links it: cmake --install into a temporary prefix,
two consumer programs built outside the source tree (find_package, and pkg-config with plain
g++), each linked shared and static and run against a local aiosmtpd; the shared
libraries' exported symbols; and the Debian package from cpack.

Environment: SMTP_BUILD_DIR, the build folder to install from."""
import email
import email.policy
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import smtp_server  # noqa: E402

BUILD = os.environ.get("SMTP_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="smtp-install-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        cls.libdir = next(os.path.dirname(p) for p in _files(cls.prefix) if p.endswith("libsmtp_control.a"))
        cls.recorder = smtp_server.Recorder()
        cls.controller, cls.port = smtp_server.start(cls.recorder)

    @classmethod
    def tearDownClass(cls):
        cls.controller.stop()
        cls.folder.cleanup()

    def delivered(self, program, subject, env=None):
        before = len(self.recorder.messages)
        run([program, str(self.port), subject], env=env)
        self.assertTrue(self.recorder.wait(before + 1, timeout=10))
        message = email.message_from_bytes(self.recorder.messages[-1]["data"], policy=email.policy.default)
        self.assertEqual(message["Subject"], subject)
        self.assertIn("installed library", message.get_content())

    def shared_env(self):
        return dict(os.environ, LD_LIBRARY_PATH=self.libdir)

    def test_find_package_consumer_links_shared_and_static(self):
        build = os.path.join(self.folder.name, "cmake-consumer")
        run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}"])
        run(["cmake", "--build", build, "-j4"])
        self.delivered(os.path.join(build, "consumer_shared"), "cmake shared", self.shared_env())
        self.delivered(os.path.join(build, "consumer_static"), "cmake static")
        needed = run(["readelf", "-d", os.path.join(build, "consumer_shared")]).stdout
        self.assertIn("libsmtp_asio.so.3", needed)
        self.assertNotIn("libsmtp_asio.so.3", run(["readelf", "-d", os.path.join(build, "consumer_static")]).stdout)

    def test_pkg_config_consumer_links_shared_and_static(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "tolvane-smtp-asio"], env=env).stdout.split()
        source = os.path.join(HERE, "consumer", "main.cpp")
        shared = os.path.join(self.folder.name, "pc_shared")
        run(["g++", "-std=c++20", source, "-o", shared, *flags])
        self.delivered(shared, "pkg-config shared", self.shared_env())
        static_flags = run(["pkg-config", "--static", "--cflags", "--libs", "tolvane-smtp-asio"], env=env).stdout.split()
        static = os.path.join(self.folder.name, "pc_static")
        libraries = [f for f in static_flags if f.startswith("-lsmtp")]
        others = [f for f in static_flags if f not in libraries]
        run(["g++", "-std=c++20", source, "-o", static, "-Wl,-Bstatic", *libraries, "-Wl,-Bdynamic", *others])
        self.delivered(static, "pkg-config static")

    def test_shared_libraries_export_the_api_and_nothing_of_asio(self):
        def exported(name):
            return run(["nm", "-DC", "--defined-only", os.path.join(self.libdir, name)]).stdout

        control = exported("libsmtp_control.so")
        for symbol in ("tolvane::Smtp::SendMessage()", "tolvane::Smtp::Smtp(", "tolvane::Variant::",
                       "tolvane::catalogue::ErrorText(", "typeinfo for tolvane::RuntimeFailure"):
            self.assertIn(symbol, control)
        self.assertNotIn("tolvane::SmtpControl::", control)
        self.assertNotIn("tolvane::ReplyBuffer", control)
        asio = exported("libsmtp_asio.so")
        self.assertIn("tolvane::AsioSocket::SendData(", asio)
        self.assertEqual(re.findall(r"^\S+ \S+ asio::.*$", asio, re.M), [])

    def test_debian_package_holds_everything_and_unpacks(self):
        out = os.path.join(self.folder.name, "deb")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")])
        (package,) = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")]
        listing = run(["dpkg-deb", "-c", package]).stdout
        for path in ("/usr/include/tolvane/smtp/Smtp.h", "/usr/include/tolvane/smtp/AsioSocket.h",
                     "libsmtp_control.so.3.0.0", "libsmtp_control.a", "libsmtp_asio.so.3.0.0",
                     "cmake/TolvaneSmtp/TolvaneSmtpConfig.cmake", "pkgconfig/tolvane-smtp.pc",
                     "pkgconfig/tolvane-smtp-asio.pc", "/usr/bin/smtpsend", "man1/smtpsend.1"):
            self.assertIn(path, listing)
        self.assertNotIn("SmtpControl.h", listing)
        self.assertIn("libasio-dev", run(["dpkg-deb", "-f", package, "Depends"]).stdout)
        root = os.path.join(self.folder.name, "root")
        run(["dpkg", "-x", package, root])
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/smtpsend")))
        help_text = run([os.path.join(root, "usr/bin/smtpsend"), "--help"]).stdout
        with open(next(p for p in _files(root) if p.endswith("smtpsend.1"))) as page:
            manual = page.read()
        self.assertIn("--server HOST", help_text)
        self.assertIn("--server HOST", manual)


def _files(root):
    return [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]


if __name__ == "__main__":
    unittest.main()
