#!/usr/bin/python3
"""aiosmtpd on a free port of 127.0.0.1 for the Qt tests, with fixed replies.

Prints "PORT <n>", stores every accepted message as DIR/<n>.eml, and stops on SIGTERM or
after --seconds. The greeting and HELO reply name the host "mx.test" instead of this
machine, so the replies the control shows are the same on every run and every machine
(aiosmtpd puts no per-message ids into its replies). The greeting comes 200 ms after the
connection, so it never arrives inside the send request's own yields, under either runtime.
With --rate, the port printed is a proxy's that passes each connection's client bytes on at
most that many KiB a second (a slow link).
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


async def pipe(reader, writer, rate=0):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
            if rate:
                await asyncio.sleep(len(data) / (rate * 1024))
    except ConnectionError:
        pass
    finally:
        writer.close()


def slow_link(target, rate):
    """A proxy on a free port in front of `target`, in a thread of its own; returns its port."""
    loop = asyncio.new_event_loop()

    async def connection(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        await asyncio.gather(pipe(client_reader, server_writer, rate), pipe(server_reader, client_writer))

    server = loop.run_until_complete(asyncio.start_server(connection, "127.0.0.1", 0))
    threading.Thread(target=loop.run_forever, daemon=True).start()
    return server.sockets[0].getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--rate", type=int, default=0)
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
    print(f"PORT {slow_link(port, args.rate) if args.rate else port}", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait(args.seconds)
    controller.stop()


if __name__ == "__main__":
    main()
