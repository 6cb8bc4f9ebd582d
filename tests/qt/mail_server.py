#!/usr/bin/python3
"""aiosmtpd on a free port of 127.0.0.1 for the Qt tests, with fixed replies.

Prints "PORT <n>", stores every accepted message as DIR/<n>.eml, and stops on SIGTERM or
after --seconds. The greeting and HELO reply name the host "mx.test" instead of this
machine, so the replies the control shows are the same on every run and every machine
(aiosmtpd puts no per-message ids into its replies). The greeting comes 200 ms after the
connection, so it never arrives inside the send request's own yields, under either runtime.
"""
import argparse
import asyncio
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import SMTP  # noqa: E402
from smtp_server import Recorder, free_port  # noqa: E402


class LateGreeting(SMTP):
    async def push(self, status):
        if status.startswith("220 ") and not getattr(self, "greeted", False):
            self.greeted = True
            await asyncio.sleep(0.2)
        await super().push(status)


class LateGreetingController(Controller):
    def factory(self):
        return LateGreeting(self.handler, **self.SMTP_kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=120)
    args = parser.parse_args()

    class Storing(Recorder):
        async def handle_DATA(self, server, session, envelope):
            reply = await super().handle_DATA(server, session, envelope)
            with open(os.path.join(args.out, f"{len(self.messages)}.eml"), "wb") as f:
                f.write(envelope.original_content)
            return reply

    port = free_port()
    controller = LateGreetingController(Storing(), hostname="127.0.0.1", port=port, server_hostname="mx.test",
                            server_kwargs={"ident": "Tolvane test server", "timeout": 30,
                                           "data_size_limit": None})
    controller.start()
    print(f"PORT {port}", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait(args.seconds)
    controller.stop()


if __name__ == "__main__":
    main()
