#!/usr/bin/python3
"""Python's SMTP clients as benchmark peers, run as a child process of a benchmark so that
their CPU is their own: Python's smtplib (synchronous, lock-step) and aiosmtplib (asyncio;
it does not pipeline either). Prints one line, "clients messages=N cpu=S wall=S", the CPU
(process time) and wall time of the sending loop alone, without the interpreter's start.

  py_clients.py smtplib|aiosmtplib --port P [--count N] [--bytes B] [--kept]
                [--concurrency C] [--starttls --user U --password P]
--kept sends every message over one connection (RSET-free: each sendmail starts with MAIL
FROM); otherwise each message has a fresh connection. --concurrency (aiosmtplib only) keeps
C fresh-connection sends going at once.
"""
import argparse
import asyncio
import smtplib
import ssl
import time

SENDER, RECIPIENT = "bench@example.org", "sink@example.org"


def message(size):
    line = "x" * 62 + "\r\n"
    return "From: bench@example.org\r\nTo: sink@example.org\r\nSubject: bench\r\n\r\n" + line * (size // len(line))


def insecure_context():
    context = ssl.create_default_context()
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    return context


def run_smtplib(args, text):
    def connect():
        client = smtplib.SMTP("127.0.0.1", args.port, timeout=60)
        if args.starttls:
            client.starttls(context=insecure_context())
            client.login(args.user, args.password)
        return client

    if args.kept:
        with connect() as client:
            for _ in range(args.count):
                client.sendmail(SENDER, [RECIPIENT], text)
        return
    for _ in range(args.count):
        with connect() as client:
            client.sendmail(SENDER, [RECIPIENT], text)


async def run_aiosmtplib(args, text):
    import aiosmtplib

    def client():
        tls = dict(start_tls=True, validate_certs=False, username=args.user, password=args.password) \
            if args.starttls else dict(start_tls=False)
        return aiosmtplib.SMTP(hostname="127.0.0.1", port=args.port, timeout=60, **tls)

    if args.kept:
        async with client() as smtp:
            for _ in range(args.count):
                await smtp.sendmail(SENDER, [RECIPIENT], text)
        return
    remaining = iter(range(args.count))

    async def worker():
        for _ in remaining:
            async with client() as smtp:
                await smtp.sendmail(SENDER, [RECIPIENT], text)

    await asyncio.gather(*(worker() for _ in range(args.concurrency)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("client", choices=["smtplib", "aiosmtplib"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--bytes", type=int, default=2048)
    parser.add_argument("--kept", action="store_true")
    parser.add_argument("--concurrency", type=int, default=1)
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--user", default="u")
    parser.add_argument("--password", default="p")
    args = parser.parse_args()
    if args.client == "aiosmtplib":
        import aiosmtplib  # noqa: F401  (fails here, before the clock starts, when it is missing)
    text = message(args.bytes)
    cpu, wall = time.process_time(), time.perf_counter()
    if args.client == "smtplib":
        run_smtplib(args, text)
    else:
        asyncio.run(run_aiosmtplib(args, text))
    print(f"clients messages={args.count} cpu={time.process_time() - cpu:.4f} wall={time.perf_counter() - wall:.4f}")


if __name__ == "__main__":
    main()
