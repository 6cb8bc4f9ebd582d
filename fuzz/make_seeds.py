#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (fuzz/corpus): whole sessions, refusals, packed and
split replies, replies during the data, cancels. Run it again after changing the list."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def session(settings, *records):
    return bytes([settings]) + b"\0".join(r.encode("latin-1") for r in records)


def D(text):
    return "D" + text


def secured(settings, more, *records):
    """A session with the second settings byte (security, user, AUTH without TLS, manual writes)."""
    return bytes([settings | 128, more]) + b"\0".join(r.encode("latin-1") for r in records)


GREET = [D("220 mx ready\r\n"), D("250 hi\r\n"), D("250 sender ok\r\n")]
OK = D("250 ok\r\n")
# A whole first message and its connection's end, lock-step and over EHLO with PIPELINING.
DONE = [*GREET, OK, D("354 go\r\n"), D("250 queued\r\n"), D("221 bye\r\n"), "C"]
EHLO_DONE = [D("220 mx\r\n"), D("250-mx\r\n250 PIPELINING\r\n"), OK, OK, D("354 go\r\n"), D("250 queued\r\n"),
             D("221 bye\r\n"), "C"]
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
    "starttls_auth_plain": secured(16, 1 | 4, D("220 mx\r\n"), D("250-mx\r\n250 STARTTLS\r\n"),
                                   D("220 go\r\n"), "T", D("250-mx\r\n250 AUTH PLAIN LOGIN\r\n"), D("235 ok\r\n"),
                                   OK, OK, D("354 go\r\n"), D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "starttls_auth_login": secured(16, 1 | 4, D("220 mx\r\n"), D("250-mx\r\n250 STARTTLS\r\n"),
                                   D("220 go\r\n"), "T", D("250-mx\r\n250 AUTH=LOGIN\r\n"), D("334 VXNlcg==\r\n"),
                                   D("334 UGFzcw==\r\n"), D("235 ok\r\n"), OK, OK, D("354 go\r\n"),
                                   D("250 queued\r\n"), "C"),
    "plaintext_injected_with_go_ahead": secured(16, 1, D("220 mx\r\n"), D("250-mx\r\n250 STARTTLS\r\n"),
                                                D("220 go\r\n250-injected\r\n25"), "T", D("250 mx\r\n"), OK, OK,
                                                D("354 go\r\n"), D("250 queued\r\n"), "C"),
    "implicit_tls_failed": secured(0, 2, "F", D("220 late\r\n")),
    "implicit_tls_auth_without": secured(16, 2 | 4, "T", D("220 mx\r\n"), D("250 AUTH PLAIN\r\n"), D("535 no\r\n"),
                                         D("221 bye\r\n")),
    "auth_without_tls": secured(16, 4 | 8, D("220 mx\r\n"), D("250 AUTH PLAIN\r\n"), D("334 \r\n"),
                                D("235 ok\r\n"), OK, OK, D("354 go\r\n"), D("250 queued\r\n")),
    # Writes that complete late: replies that cross a command or the message on the wire.
    "late_writes_early_ok": secured(16, 16, D("220 mx\r\n"), "W", D("250 hi\r\n"), D("250 crossing\r\n"), "W",
                                    D("250 ok\r\n"), "W", D("250 ok\r\n"), "W", D("354 go\r\n"), "W\x05",
                                    D("250 ok\r\n"), "W", D("554 no\r\n"), "C"),
    "late_writes_whole": secured(4 | 16, 16, D("220 mx\r\n"), "W", D("250 hi\r\n"), "W", D("250 ok\r\n"), "W",
                                 D("250 ok\r\n"), "W\x02", D("354 early\r\n"), "W", D("354 go\r\n"), "W",
                                 D("250 queued\r\n"), "W", D("221 bye\r\n"), "C"),
    "forward_path_loop": session(0, *GREET, D("551 try <a@x>\r\n"), D("551 try <b@x>\r\n"),
                                 D("551 try <c@x>\r\n"), D("221 bye\r\n"), "C"),
    # The EHLO dialogue alone with PIPELINING: batches answered in full, packed, split, with
    # a refusal inside (354 then closes), late writes.
    "pipelined_batch": secured(3 | 16, 32, D("220 mx\r\n"), D("250-mx\r\n250-PIPELINING\r\n250 8BITMIME\r\n"),
                               OK, OK, OK, OK, OK, D("354 go\r\n"), D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "pipelined_packed_refusal": secured(2 | 4, 32, D("220 mx\r\n"), D("250-mx\r\n250 PIPELINING\r\n"),
                                        D("250 a\r\n550 b\r\n250 c\r\n354 d\r\n"), D("221 bye\r\n"), "C"),
    "pipelined_split_late_writes": secured(1 | 16, 32 | 16, D("220 mx\r\n"), "W", D("250-mx\r\n250 PIPELINING\r\n"),
                                           D("25"), "W\x03", D("0 a\r\n250 b"), "W", D("\r\n354 go\r\n"), "W",
                                           D("250 queued\r\n"), "C"),
    "size_declared_and_over": secured(4 | 16, 32, D("220 mx\r\n"), D("250-mx\r\n250-SIZE 300\r\n250 PIPELINING\r\n"),
                                      D("221 bye\r\n"), "S", D("220 mx\r\n"),
                                      D("250-mx\r\n250 SIZE 90000000\r\n"), OK, OK, D("354 go\r\n"),
                                      D("250 queued\r\n"), "C"),
    # KeepConnection: a message, another on the same connection, a failed one, RSET, a
    # kept connection closed by the server before the next request, CloseConnection.
    "kept_two_messages": secured(16 | 1, 128 | 32, D("220 mx\r\n"), D("250-mx\r\n250 PIPELINING\r\n"), OK, OK, OK,
                                 D("354 go\r\n"), D("250 queued\r\n"), "S", OK, OK, OK, D("354 go\r\n"),
                                 D("250 queued\r\n"), "Q", D("221 bye\r\n"), "C"),
    "kept_failed_then_rset": secured(16, 128, D("220 mx\r\n"), D("250 hi\r\n"), OK, D("550 no\r\n"), "S",
                                     D("250 reset\r\n"), OK, OK, D("354 go\r\n"), D("250 queued\r\n"), "S", "C",
                                     D("220 mx\r\n"), D("250 hi\r\n"), OK, OK, D("354 go\r\n"), D("250 ok\r\n")),
    "xoauth2_error": secured(16, 1 | 4 | 64, D("220 mx\r\n"), D("250-mx\r\n250 STARTTLS\r\n"), D("220 go\r\n"), "T",
                             D("250-mx\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n"), D("334 eyJzdGF0dXMiOiI0MDEifQ==\r\n"),
                             D("535 no\r\n"), D("221 bye\r\n"), "C"),
    # CHUNKING with PIPELINING: the batch without DATA, then BDAT chunks; a chunk refused while
    # the attachment is written; replies the protocol does not allow; a reply past 64 KiB.
    "chunked_message": secured(16 | 1, 32, D("220 mx\r\n"), D("250-mx\r\n250-PIPELINING\r\n250 CHUNKING\r\n"),
                               OK, OK, OK, D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "chunked_refused_during_the_file": secured(4 | 16, 32 | 128, D("220 mx\r\n"),
                                               D("250-mx\r\n250-PIPELINING\r\n250 CHUNKING\r\n"), OK, OK,
                                               "YD552 too big\r\n", D("250 queued\r\n"), "S", OK, OK,
                                               D("250 chunk\r\n"), "C"),
    "lookalike_acceptance": session(16, *GREET, OK, D("354 go\r\n"), D("2500 queued\r\n"), "C"),
    "no_reply_to_helo": session(0, D("220 mx\r\n"), D("abc x\r\n"), D("250 hi\r\n"), "C"),
    "positive_reply_not_awaited": session(0, *GREET, OK, D("250 not 354\r\n"), D("354 go\r\n"), "C"),
    "overlong_reply": session(0, D("220 mx\r\n"), "R\xff250-more\r\n", D("250 end\r\n"), "C"),
    # The host destroys the control: during a yield in the attachment, from an event, at once.
    "destroy_during_yield": session(4 | 16, *GREET, OK, "YK", D("354 go\r\n")),
    "destroy_from_event": session(4 | 8 | 16, *GREET, OK, "Z\x30", D("354 go\r\n"), D("250 queued\r\n")),
    "destroy_then_events": session(16, *GREET, "K", OK, D("354 go\r\n"), "C", "S"),
    # Delivery settings on (A): partial delivery with DSN, pipelined; every recipient refused;
    # REQUIRETLS over TLS from the first byte.
    "partial_delivery_dsn_pipelined": secured(3 | 16, 32, "A", D("220 mx\r\n"),
                                              D("250-mx\r\n250-PIPELINING\r\n250 DSN\r\n"), OK, OK,
                                              D("550 no\r\n"), OK, D("450 later\r\n"), D("354 go\r\n"),
                                              D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "partial_delivery_none_accepted": secured(3 | 16, 32, "A", D("220 mx\r\n"), D("250-mx\r\n250 DSN\r\n"), OK,
                                              D("550 no\r\n"), D("550 no\r\n"), D("551 not here <x@y>\r\n"),
                                              D("553 no\r\n"), D("221 bye\r\n"), "C"),
    "requiretls_over_tls": secured(3 | 16, 32 | 2, "A", "T", D("220 mx\r\n"),
                                   D("250-mx\r\n250-DSN\r\n250 REQUIRETLS\r\n"), OK, OK, OK, OK, OK,
                                   D("354 go\r\n"), D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    # Timers (O): a greeting that never comes and the TLS probe's answers; a wait in the
    # message; a kept connection's idle time.
    "silent_greeting_tls_answer": session(16, "O", "T", "C"),
    "silent_greeting_no_tls": session(16, "O", "F", D("220 late\r\n")),
    "timeout_during_data": session(4 | 16, *GREET, OK, D("354 go\r\n"), "O", D("250 queued\r\n"), "C"),
    # Added parts (B) and DKIM signing (G) belong to the next request: a first message, then
    # the second with bytes, a reader with pending answers, an inline part and a calendar, or
    # signed (its pass before MAIL FROM, a destroy and a cancel during its yields), or both,
    # which is refused (a reader cannot be read twice).
    "added_parts_second_request": session(16 | 32, *DONE, "B", "S", *GREET, OK, D("354 go\r\n"),
                                          D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "added_parts_cancel_in_reader": session(16 | 32, *DONE, "B", "S", *GREET, OK, D("354 go\r\n"), "Y", "Y", "YX",
                                            D("221 bye\r\n"), "C"),
    "signed_second_request": secured(4 | 16, 32, *EHLO_DONE, "G", "S", D("220 mx\r\n"),
                                     D("250-mx\r\n250-8BITMIME\r\n250 PIPELINING\r\n"), OK, OK, D("354 go\r\n"),
                                     D("250 queued\r\n"), D("221 bye\r\n"), "C"),
    "signed_destroy_in_pass": secured(4 | 16, 32, *EHLO_DONE, "G", "S", D("220 mx\r\n"),
                                      D("250-mx\r\n250 PIPELINING\r\n"), "YK"),
    "signed_cancel_in_pass": secured(4 | 16, 32, *EHLO_DONE, "G", "S", D("220 mx\r\n"),
                                     D("250-mx\r\n250 PIPELINING\r\n"), "YX", D("221 bye\r\n"), "C"),
    "signed_with_a_reader_refused": session(16, *DONE, "G", "B", "S", *GREET, OK, D("354 go\r\n")),
    "kept_idle_timeout": secured(16, 128, D("220 mx\r\n"), D("250 hi\r\n"), OK, OK, D("354 go\r\n"),
                                 D("250 queued\r\n"), "O\x01", D("221 bye\r\n"), "C", "S", D("220 mx\r\n")),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
print(f"{len(SEEDS)} seeds in {HERE}")
