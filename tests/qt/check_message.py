#!/usr/bin/python3
"""Checks a stored message with Python's email package: subject, sender name, named header
values, plain and HTML text, and each attachment decoded byte for byte, with no defect in
any header or part. Prints what differs and exits 1, or exits 0."""
import argparse
import email
import email.policy
import os
import sys


def lines(text):
    """The text with CR LF read as LF and without its final line ends."""
    return None if text is None else text.replace("\r\n", "\n").rstrip("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("message")
    parser.add_argument("--subject", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--html")
    parser.add_argument("--sender-name")
    parser.add_argument("--header", action="append", default=[], metavar="NAME: VALUE")
    parser.add_argument("--attachment", action="append", default=[])
    args = parser.parse_args()
    with open(args.message, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    problems = []
    if msg["Subject"] != args.subject:
        problems.append(f"subject {msg['Subject']!r}")
    if args.sender_name is not None:
        names = [a.display_name for a in msg["From"].addresses] if msg["From"] else []
        if names != [args.sender_name]:
            problems.append(f"sender names {names!r}")
    for expected in args.header:
        name, _, value = expected.partition(": ")
        if msg.get_all(name) != [value]:
            problems.append(f"{name} {[str(v) for v in msg.get_all(name) or []]!r}")
    for name, value in msg.items():
        for defect in getattr(value, "defects", ()):
            problems.append(f"defect in {name}: {defect!r}")
    texts = {}
    attachments = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_filename():
            attachments.append((part.get_filename(), part.get_payload(decode=True)))
        else:
            texts.setdefault(part.get_content_type(), lines(part.get_content()))
    if texts.get("text/plain") != lines(args.text):
        problems.append(f"plain text {texts.get('text/plain')!r}")
    if args.html is not None and texts.get("text/html") != lines(args.html):
        problems.append(f"HTML text {texts.get('text/html')!r}")
    expected = []
    for path in args.attachment:
        with open(path, "rb") as f:
            expected.append((os.path.basename(path), f.read()))
    if attachments != expected:
        problems.append(f"attachments {[(n, len(d or b'')) for n, d in attachments]} "
                        f"instead of {[(n, len(d)) for n, d in expected]}")
    for defect in (d for part in msg.walk() for d in part.defects):
        problems.append(f"defect {defect!r}")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
