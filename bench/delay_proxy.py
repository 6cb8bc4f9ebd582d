#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that delays each direction by a fixed time, keeping byte order,
to give loopback connections a real round-trip time (RTT = 2 x delay).

Each chunk is stamped when it arrives and written out at stamp + delay, so a stream of
chunks is delayed as a whole, not once per chunk. The connection to the target is opened one
delay after the client's connect (the SYN's way there), so with the greeting's way back a
client sees the greeting one RTT after it connected, as over a real path.

Prints "proxy listening PORT" when ready and, for each connection the client closes,
"proxy connection seconds=S batches=N": the time from the client's connect to its close, and
the client's write batches (a batch: what the client sent before any more of the server's
bytes reached it; TCP's cutting of one batch into segments does not count).

  delay_proxy.py --target PORT [--port 0] [--delay-ms 10] [--seconds 600]
"""
import argparse
import asyncio
import sys


class Turns:
    """Counts the client's batches: a client chunk after server bytes were delivered to it."""

    def __init__(self):
        self.batches = 0
        self.answered = True

    def client_sent(self):
        if self.answered:
            self.batches += 1
        self.answered = False

    def server_delivered(self):
        self.answered = True


async def pump(reader, writer, delay, received=None, delivered=None):
    """Copies reader to writer, each chunk delay seconds after it arrived; then half-closes.
    Returns when the reader's end came. received and delivered are called per chunk."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def receive():
        while chunk := await reader.read(65536):
            if received:
                received()
            queue.put_nowait((loop.time(), chunk))
        queue.put_nowait((loop.time(), b""))

    receiving = asyncio.ensure_future(receive())
    try:
        while True:
            stamp, chunk = await queue.get()
            wait = stamp + delay - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not chunk:
                ended = stamp
                break
            writer.write(chunk)
            await writer.drain()
            if delivered:
                delivered()
        if writer.can_write_eof():
            try:
                writer.write_eof()
            except OSError:  # the other side has closed already
                pass
        return ended
    finally:
        receiving.cancel()


async def serve(client_reader, client_writer, target, delay):
    loop = asyncio.get_running_loop()
    connected = loop.time()
    await asyncio.sleep(delay)
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    try:
        turns = Turns()
        upstream = pump(client_reader, server_writer, delay, received=turns.client_sent)
        downstream = pump(server_reader, client_writer, delay, delivered=turns.server_delivered)
        ended, _ = await asyncio.wait_for(asyncio.gather(upstream, downstream, return_exceptions=True), timeout=60)
        if isinstance(ended, float):
            print(f"proxy connection seconds={ended - connected:.6f} batches={turns.batches}", flush=True)
    except asyncio.TimeoutError:
        pass
    finally:
        server_writer.close()
        client_writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay-ms", type=float, default=10)
    parser.add_argument("--seconds", type=float, default=600)
    args = parser.parse_args()
    delay = args.delay_ms / 1000
    server = await asyncio.start_server(lambda r, w: serve(r, w, args.target, delay), "127.0.0.1", args.port)
    print(f"proxy listening {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await asyncio.sleep(args.seconds)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
