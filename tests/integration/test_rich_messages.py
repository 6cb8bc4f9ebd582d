"""Rich messages from smtpsend, read back by Python's email package (policy default, no
defects): attachments from standard input, inline parts (multipart/related with its
Content-IDs resolved) and calendar invitations, every part's bytes and names exact, and
every header line within 78 octets where a blank allows it (never over 998)."""
import email
import email.policy
import random
import subprocess

from test_smtpsend import SMTPSEND, WithServer


def parsed(data):
    return email.message_from_bytes(data, policy=email.policy.default)


# A name outside ASCII goes twice: in the RFC 2231 form readers prefer, and as encoded words
# inside the quoted name= for older readers. Python notes that second form (and the name
# given twice) as defects of the header, and reads the RFC 2231 form.
LEGACY_NAME_NOTES = {"encoded word inside quoted string", "missing trailing whitespace after encoded-word",
                     "duplicate parameter name; duplicate(s) ignored", "duplicate parameter name; duplicate ignored"}


def legacy_name(part, name, defect):
    return (name.lower() in ("content-type", "content-disposition") and not (part.get_filename() or "").isascii()
            and str(defect) in LEGACY_NAME_NOTES)


class RichMessage(WithServer):
    def message(self, *args, **kwargs):
        data = self.delivered_bytes(*args, **kwargs)
        self.check_header_lines(data)
        message = parsed(data)
        for part in message.walk():
            self.assertEqual(part.defects, [], part.get_content_type())
            for name, value in part.items():
                self.assertEqual([str(d) for d in getattr(value, "defects", ()) if not legacy_name(part, name, d)],
                                 [], name)
        return message

    def check_header_lines(self, data):
        """Header lines (of the message and of every part) within 78 octets unless one has no
        blank to fold at, none over 998."""
        in_header = True
        for line in data.split(b"\r\n"):
            if line.startswith(b"--=====================_"):
                in_header = True
                continue
            if line == b"":
                in_header = False
                continue
            self.assertLessEqual(len(line), 998)
            if in_header and len(line) > 78:
                self.assertNotIn(b" ", line.strip(), line)


class StandardInputAttachment(RichMessage):
    DATA = random.Random(5).randbytes(200_003)

    def check(self, message, name):
        (part,) = [p for p in message.iter_attachments()]
        self.assertEqual(part.get_filename(), name)
        self.assertEqual(part.get_content(), self.DATA)

    def test_a_pipe_arrives_whole_in_both_encodings(self):
        for extra in ([], ["--uuencode"]):
            with self.subTest(extra=extra):
                self.recorder.messages.clear()
                message = self.message("--text", "from a pipe", "--attach-stdin", "piped.bin", *extra,
                                       stdin=self.DATA)
                if extra:  # Python's email reads x-uuencode through its uu decoder
                    (part,) = [p for p in message.walk() if p.get_filename()]
                    self.assertEqual(part.get_payload(decode=True), self.DATA)
                else:
                    self.check(message, "piped.bin")

    def test_a_regular_file_on_standard_input(self):
        path = self.write("input.bin", self.DATA)
        with open(path, "rb") as f:
            result = subprocess.run([SMTPSEND, "--server", "127.0.0.1", "--port", str(self.port), "--from",
                                     "alice@example.org", "--to", "bob@example.org", "--attach-stdin",
                                     "file.bin"], stdin=f, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(self.recorder.wait(1))
        self.check(parsed(self.recorder.messages[-1]["data"]), "file.bin")


class InlineParts(RichMessage):
    def test_both_encodings_carry_the_content_id_and_the_bytes(self):
        data = random.Random(9).randbytes(4000)
        path = self.write("photo.jpg", data)
        for extra in ([], ["--uuencode"]):
            with self.subTest(extra=extra):
                self.recorder.messages.clear()
                message = self.message("--html", '<img src="cid:photo.jpg">', "--inline", path, *extra)
                self.assertEqual(message.get_content_type(), "multipart/related")
                html, photo = message.get_payload()
                self.assertEqual(html.get_content_type(), "text/html")
                self.assertEqual(photo["Content-ID"], "<photo.jpg>")
                self.assertEqual(photo.get_content_disposition(), "inline")
                self.assertEqual(photo["Content-Transfer-Encoding"], "x-uuencode" if extra else "base64")
                self.assertEqual(photo.get_payload(decode=True), data)
