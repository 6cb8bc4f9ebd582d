#!/usr/bin/python3
"""aiosmtpd with STARTTLS and implicit TLS, AUTH required (alice / s3cret), for the widget's
TLS test: the servers of tests/tls/tls_servers.py with a test CA made now. Prints
"PORTS <starttls> <tls> <ca file>" and stops on SIGTERM or after --seconds."""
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
        server = tls_servers.Aiosmtpd(tls_servers.make_certs(folder))
        server.start()
        print(f"PORTS {server.ports['starttls']} {server.ports['tls']} {server.certs.ca}", flush=True)
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        stop.wait(args.seconds)
        server.stop()


if __name__ == "__main__":
    main()
