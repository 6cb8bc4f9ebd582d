"""Every rich shape smtpsend writes, read back by real readers: Python's email package
(policy default, no defects), reformime, ripmime, mailparser and mutt (tests/integration/
mail_readers.py). Each finds the structure, resolves the HTML's cid: references to the
inline parts (mutt shows no Content-ID: it finds them in their multipart/related), and
decodes every part's bytes and name exactly."""
import base64
import random
import re
import shutil
import tempfile
import unittest

import mail_readers
from test_rich_messages import RichMessage

HTML = '<p>Logo <img src="cid:logo.png"> and chart <img src="cid:chart.gif"></p>'
INVITE = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tolvane//Tests//EN\r\nMETHOD:REQUEST\r\n"
          b"BEGIN:VEVENT\r\nUID:20270105T100000Z-1@example.org\r\nDTSTAMP:20270102T120000Z\r\n"
          b"DTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\nSUMMARY:Planning \xc3\xbcber alles\r\n"
          b"ORGANIZER:mailto:alice@example.org\r\nATTENDEE;RSVP=TRUE:mailto:bob@example.org\r\n"
          b"DESCRIPTION:A line long enough to be folded as RFC 5545 folds lines of more than 75\r\n"
          b"  octets\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


class Shapes(RichMessage):
    def setUp(self):
        super().setUp()
        rng = random.Random(11)
        self.files = {name: self.write(name, rng.randbytes(size))
                      for name, size in (("logo.png", 3001), ("chart.gif", 58), ("report.pdf", 4099))}
        self.stdin = rng.randbytes(777)
        self.invite = self.write("meeting.ics", INVITE)
        # A name as long as a file name may be, outside ASCII: RFC 2231 continuations.
        self.long_name = "Gr\u00fc\u00dfe " + "\u20ac" * 70 + ".pdf"
        self.files[self.long_name] = self.write(self.long_name, rng.randbytes(1000))
        # Longer than a file name may be: only standard input's part can carry it.
        self.longest_name = "Gr\u00fc\u00dfe " + "\u20ac" * 198 + ".bin"

    def shapes(self):
        """(name, smtpsend arguments, standard input, the parts a reader must find: filename ->
        (bytes, Content-ID or None), the cid: names the HTML refers to)."""
        f = self.files
        content = {name: open(path, "rb").read() for name, path in f.items()}
        inline = {"logo.png": (content["logo.png"], "logo.png"), "chart.gif": (content["chart.gif"], "chart.gif")}
        inline_args = ["--inline", f["logo.png"], "--inline", f["chart.gif"]]
        return [
            ("html and inline parts", ["--html", HTML, *inline_args], None, inline, ["logo.png", "chart.gif"]),
            ("plain, html, inline parts", ["--text", "Plain", "--html", HTML, *inline_args], None, inline,
             ["logo.png", "chart.gif"]),
            ("plain, html, inline parts, files, standard input",
             ["--text", "Plain", "--html", HTML, *inline_args, "--attach", f["report.pdf"], "--attach-stdin",
              "piped.bin"], self.stdin,
             {**inline, "report.pdf": (content["report.pdf"], None), "piped.bin": (self.stdin, None)},
             ["logo.png", "chart.gif"]),
            ("a long name outside ASCII", ["--text", "Long", "--attach", f[self.long_name]], None,
             {self.long_name: (content[self.long_name], None)}, []),
            ("200 characters outside ASCII from standard input",
             ["--text", "Longest", "--attach-stdin", self.longest_name], self.stdin,
             {self.longest_name: (self.stdin, None)}, []),
            ("plain and an invitation", ["--text", "Join us", "--ics", self.invite], None,
             {"meeting.ics": (INVITE, None)}, []),
            ("plain, html, inline parts, an invitation",
             ["--text", "Plain", "--html", HTML, *inline_args, "--ics", self.invite], None,
             {**inline, "meeting.ics": (INVITE, None)}, ["logo.png", "chart.gif"]),
        ]

    def each_shape(self, check, uuencode=False):
        """check(path, message, parts, cids) for every shape; with uuencode each again with its
        files and inline parts as x-uuencode."""
        for encoding in ([], ["--uuencode"]) if uuencode else ([],):
            for name, args, stdin, parts, cids in self.shapes():
                with self.subTest(shape=name, encoding=encoding):
                    self.recorder.messages.clear()
                    message = self.message("--subject", name, *args, *encoding, stdin=stdin)
                    path = self.write("message.eml", self.recorder.messages[-1]["data"])
                    check(path, message, parts, cids)

    def test_python_email(self):
        def check(path, message, parts, cids):
            found = {p.get_filename(): (p.get_content(), p["Content-ID"]) for p in message.walk()
                     if p.get_filename()}
            self.assertEqual(found, {n: (b, cid and f"<{cid}>") for n, (b, cid) in parts.items()})
            calendars = [p for p in message.walk() if p.get_content_type() == "text/calendar"]
            if "meeting.ics" in parts:
                (calendar,) = calendars
                self.assertEqual(calendar.get_param("method"), "REQUEST")
                self.assertEqual(calendar.get_content_charset(), "utf-8")
                self.assertEqual(calendar.get_content().encode(), INVITE)
                alternative = [p for p in message.walk() if p.get_content_type() == "multipart/alternative"]
                self.assertIs(alternative[0].get_payload()[-1], calendar)
            else:
                self.assertEqual(calendars, [])
            if not cids:
                return
            html = message.get_body(("html",))
            related = [p for p in message.walk() if p.get_content_type() == "multipart/related"]
            self.assertEqual(len(related), 1)
            self.assertIs(related[0].get_payload()[0], html)
            self.assertEqual(related[0].get_param("type"), "text/html")
            ids = {p["Content-ID"] for p in related[0].get_payload()[1:]}
            self.assertEqual({f"<{c}>" for c in re.findall(r'cid:([^"]+)', html.get_content())}, ids)
            for part in related[0].get_payload()[1:]:
                self.assertEqual(part.get_content_disposition(), "inline")
        self.each_shape(check, uuencode=True)

    def test_reformime(self):
        def check(path, message, parts, cids):
            sections = mail_readers.reformime_sections(path)
            found = {}
            for number, fields in sections.items():
                if "content-disposition-filename" not in fields:
                    continue
                found[fields["content-disposition-filename"]] = (
                    mail_readers.reformime_extract(path, number), fields.get("content-id"))
                if fields.get("content-id"):
                    parent = sections[number.rsplit(".", 1)[0]]
                    self.assertEqual(parent["content-type"], "multipart/related")
                    self.assertEqual(fields["content-disposition"], "inline")
            self.assertEqual(found, {n: (b, cid and f"<{cid}>") for n, (b, cid) in parts.items()})
        self.each_shape(check)

    def test_ripmime(self):
        def check(path, message, parts, cids):
            with tempfile.TemporaryDirectory() as folder:
                files = mail_readers.ripmime(path, folder)
            # ripmime takes Content-Type's name, which holds a name too long for one encoded
            # word in its ASCII form (the RFC 2231 form is Content-Disposition's).
            expected = {re.sub(r"[^\x00-\x7f]+", "_", n): b for n, (b, _) in parts.items()}
            self.assertEqual({n: b for n, b in files.items() if n in expected}, expected)
        self.each_shape(check, uuencode=True)

    def test_mailparser(self):
        def check(path, message, parts, cids):
            parsed = mail_readers.mailparser(path)
            found = {a["filename"]: (base64.b64decode(a["content"]),
                                     a["cid"]) for a in parsed["attachments"] if a["filename"]}
            self.assertEqual(found, parts)
            related = {a["cid"] for a in parsed["attachments"] if a["related"]}
            self.assertEqual(related, set(cids))
            # mailparser resolves a reference either way: the cid: link kept, or replaced by the
            # part's bytes as a data: URI.
            html = parsed["html"]
            for cid in cids:
                inline_bytes = parts[cid][0]
                data = [base64.b64decode(d) for d in re.findall(r'src="data:[^;]+;base64,([^"]+)"', html)]
                self.assertTrue(f'cid:{cid}"' in html or inline_bytes in data, cid)
        self.each_shape(check)

    @unittest.skipUnless(shutil.which("mutt") and shutil.which("tmux"),
                         "mutt and tmux are not installed (Debian packages mutt, tmux)")
    def test_mutt(self):
        def listed(part, top=True, depth=0):
            """The entries of mutt's attachment menu: (depth, type, I or A, file name) each; the
            message's own multipart is none unless it is multipart/alternative."""
            if top and part.get_content_maintype() == "multipart" and part.get_content_subtype() != "alternative":
                for child in part.iter_parts():
                    yield from listed(child, False)
                return
            yield (depth, part.get_content_type(), "A" if part.get_content_disposition() == "attachment" else "I",
                   part.get_filename() or "")
            for child in part.iter_parts():
                yield from listed(child, False, depth + 1)

        def check(path, message, parts, cids):
            with tempfile.TemporaryDirectory() as folder, open(path, "rb") as f:
                entries = mail_readers.Mutt(folder).read(f.read())
            self.assertEqual([(e["depth"], e["type"], e["disposition"], e["filename"]) for e in entries],
                             list(listed(message)))
            self.assertEqual({e["filename"]: e.get("content") for e in entries if e["filename"]},
                             {n: b for n, (b, _) in parts.items()})
        self.each_shape(check, uuencode=True)
