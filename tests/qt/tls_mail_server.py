#!/usr/bin/python3
"""aiosmtpd with STARTTLS and implicit TLS, AUTH required (alice / s3cret), for the widget's
TLS test: the servers of tests/tls/tls_servers.py with a test CA made now, and one more
implicit-TLS server whose certificate names localhost only in its subject CN. Prints
"PORTS <starttls> <tls> <ca file> <cn-only tls> <plain>" and stops on SIGTERM or after --seconds."""
import argparse
import os
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tls"))
import tls_servers  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=120)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        certs = tls_servers.make_certs(folder)
        server = tls_servers.Aiosmtpd(certs)
        server.start()
        cn_only = tls_servers.signed_cert(certs, folder, "cn-only", "localhost", [])
        port = tls_servers.free_port()
        cn_server = tls_servers.Controller(tls_servers.smtp_server.Recorder(), hostname="127.0.0.1", port=port,
                                           ssl_context=tls_servers.server_context(*cn_only))
        cn_server.start()
        print(f"PORTS {server.ports['starttls']} {server.ports['tls']} {server.certs.ca} {port} {server.ports['plain']}",
              flush=True)
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        stop.wait(args.seconds)
        cn_server.stop()
        server.stop()


if __name__ == "__main__":
    main()
