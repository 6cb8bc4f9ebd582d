#!/usr/bin/python3
"""A local SMTP server on 127.0.0.1 for the demo and the integration tests (aiosmtpd).

As a program: starts on a free port, prints "PORT <n>", stores every message it accepts as
DIR/<n>.eml (with the envelope in DIR/<n>.json), and stops on SIGTERM or SIGINT, or after
--seconds.
"""
import argparse
import json
import os
import signal
import socket
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    """Keeps every message; refuses the recipients named in `reject`."""

    def __init__(self, reject=()):
        self.messages = []
        self.reject = set(reject)
        self.arrived = threading.Condition()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.reject:
            return "550 Requested action not taken: mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.arrived:
            self.messages.append(
                {"from": envelope.mail_from, "to": list(envelope.rcpt_tos), "data": envelope.original_content,
                 "peer": session.peer, "mail_options": list(envelope.mail_options)}
            )
            self.arrived.notify_all()
        return "250 Message accepted for delivery"

    def wait(self, count, timeout=30):
        with self.arrived:
            self.arrived.wait_for(lambda: len(self.messages) >= count, timeout)
            return len(self.messages) >= count


def start(handler, port=None):
    """Starts a controller for `handler` on 127.0.0.1; the caller stops it."""
    port = port or free_port()
    controller = Controller(
        handler, hostname="127.0.0.1", port=port, data_size_limit=None, server_kwargs={"timeout": 60}
    )
    controller.start()
    return controller, port


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    class Storing(Recorder):
        async def handle_DATA(self, server, session, envelope):
            reply = await super().handle_DATA(server, session, envelope)
            n = len(self.messages)
            with open(os.path.join(args.out, f"{n}.eml"), "wb") as f:
                f.write(envelope.original_content)
            with open(os.path.join(args.out, f"{n}.json"), "w") as f:
                json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)
            return reply

    controller, port = start(Storing())
    print(f"PORT {port}", flush=True)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    stop.wait(args.seconds)
    controller.stop()


if __name__ == "__main__":
    main()
