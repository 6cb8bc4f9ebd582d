#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (fuzz/corpus): whole sessions, refusals, packed and
split replies, replies during the data, cancels. Run it again after changing the list."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def session(settings, *records):
    return bytes([settings]) + b"\0".join(r.encode("latin-1") for r in records)


def D(text):
    return "D" + text


GREET = [D("220 mx ready\r\n"), D("250 hi\r\n"), D("250 sender ok\r\n")]
OK = D("250 ok\r\n")
SEEDS = {
    "plain": session(16, *GREET, OK, D("354 go\r\n"), D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "four_recipients_files": session(4 | 3 | 16 | 32, *GREET, OK, OK, OK, OK, D("354 go\r\n"),
                                     D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "uuencode_long_html": session(4 | 8 | 32 | 64, *GREET, OK, D("354 go\r\n"), D("250 queued\r\n"), "C"),
    "refused_last": session(1, *GREET, OK, D("550 no such user\r\n"), D("354 go\r\n"), D("221 bye\r\n"), "C"),
    "packed_354_250": session(0, *GREET, OK, D("354 go\r\n250 ok\r\n"), "C"),
    "pipelined_server": session(2, D("220 a\r\n250 b\r\n250 c\r\n250 d\r\n354 e\r\n"), D("250 hi\r\n"), OK, OK,
                                OK, D("354 go\r\n"), D("250-queued\r\n250 as 1\r\n"), "C"),
    "split_bytes": session(0, *[D(c) for c in "220-mx\r\n220 ready\r\n"], D("250 hi\r\n"), OK, OK,
                           *[D(c) for c in "354 go\r\n"], D("250 queued\r\n")),
    "reply_during_data": session(4, *GREET, OK, "YD250 ok\r\n", "YD354 again\r\n", D("354 go\r\n"),
                                 D("250 queued\r\n"), "C"),
    "close_during_data": session(4 | 8, *GREET, OK, "YD25", "YC", D("354 go\r\n")),
    "cancel_during_data": session(4, *GREET, OK, "YX", D("354 go\r\n"), D("250 ok\r\n")),
    "cancel_then_again": session(16, *GREET, "X", D("250 ok\r\n"), "S", *GREET, OK, D("354 go\r\n"),
                                 D("250 queued\r\n"), "C", "S"),
    "forward_path": session(1, *GREET, D("551 try <bob@other.test>\r\n"), D("251 will forward\r\n"), OK,
                            D("354 go\r\n"), D("250 queued\r\n"), "P", "C"),
    "stray_everywhere": session(1, D("354 early\r\n"), D("220 mx\r\n"), D("354 x\r\n"), D("250 hi\r\n"),
                                D("220 again\r\n"), OK, D("354 x\r\n"), OK, D("220 x\r\n"), OK, D("250 x\r\n"),
                                D("354 go\r\n"), D("250 queued\r\n"), D("250 late\r\n"), D("221 bye\r\n"), "E"),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
print(f"{len(SEEDS)} seeds in {HERE}")
