#!/usr/bin/python3
"""Whole-send benchmark: smtpsend sending one attachment to a local discarding SMTP server.

Prints, for each attachment size and encoding, the wall time of the send and the peak
resident memory of the smtpsend process. Usage: bench/send_bench.py SMTPSEND [MB ...]
(default sizes 10 100 200).
"""
import asyncio
import os
import subprocess
import sys
import tempfile
import threading
import time

LIMIT_MB = 64


class DiscardServer:
    """Speaks just enough SMTP, reads the message data in large chunks and drops it."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()
        self.ready.wait(10)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(asyncio.start_server(self._session, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        self.ready.set()
        self.loop.run_forever()

    async def _session(self, reader, writer):
        writer.write(b"220 discard ready\r\n")
        while line := await reader.readline():
            command = line[:4].upper()
            if command == b"DATA":
                writer.write(b"354 go ahead\r\n")
                tail = b""
                while True:
                    chunk = await reader.read(1 << 20)
                    if not chunk:
                        return
                    tail = (tail + chunk)[-5:] if len(chunk) < 5 else chunk[-5:]
                    if tail == b"\r\n.\r\n":
                        break
                writer.write(b"250 dropped\r\n")
            elif command == b"QUIT":
                writer.write(b"221 bye\r\n")
                await writer.drain()
                writer.close()
                return
            else:
                writer.write(b"250 ok\r\n")
            await writer.drain()


def run_once(smtpsend, port, path, uuencode):
    args = [smtpsend, "--server", "127.0.0.1", "--port", str(port), "--from", "bench@example.org",
            "--to", "sink@example.org", "--attach", path, "--timeout", "600"]
    if uuencode:
        args.append("--uuencode")
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    return os.waitstatus_to_exitcode(status), elapsed, usage.ru_maxrss / 1024


def main():
    smtpsend = sys.argv[1] if len(sys.argv) > 1 else "build/smtpsend"
    sizes = [int(a) for a in sys.argv[2:]] or [10, 100, 200]
    server = DiscardServer()
    ok = True
    with tempfile.TemporaryDirectory() as folder:
        for mb in sizes:
            path = os.path.join(folder, f"attachment-{mb}MB.dat")
            with open(path, "wb") as f:
                for _ in range(mb):
                    f.write(os.urandom(1 << 20))
            for uuencode in (False, True):
                code, elapsed, peak = run_once(smtpsend, server.port, path, uuencode)
                name = "x-uuencode" if uuencode else "base64"
                verdict = "ok" if code == 0 and peak < LIMIT_MB else "FAILED"
                ok &= verdict == "ok"
                print(f"{mb:5d} MB {name:10s}  exit {code}  {elapsed:7.2f} s  {mb / elapsed:7.1f} MB/s"
                      f"  peak memory {peak:6.1f} MB  (limit {LIMIT_MB} MB) {verdict}", flush=True)
            os.remove(path)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
