// The message as sent after reply 354: header block, MIME structure, transparency.
#include <fstream>

#include "ControlFixture.h"
#include "message/Calendar.h"
#include "codec/QuotedPrintable.h"
#include "codec/WireData.h"
#include "message/BodyDigest.h"
#include "message/Boundary.h"
#include "message/MessageWriter.h"
#include "message/StandardHeaders.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

// The scripted host's seed is 12345 (0x3039): the first message of a control.
const std::string kMessageId = "Message-ID: <20261222170509.0000303900003039.1@example.org>\r\n";
const std::string kHeaderBlock =
    "Date: Tue, 22 Dec 2026 17:05:09 +0000\r\n" + kMessageId +
    "X-Mailer: Tolvane SMTP Control v3.0\r\n"
    "X-Sender: alice@example.org\r\nTo: bob@example.org\r\nFrom: alice@example.org\r\nSubject: No Subject\r\n";
const std::string kEnd = "\r\n.\r\n";

class Message : public ControlFixture {
protected:
    // The sends of the message data, from the header block to the end-of-data line.
    Lines Compose(const std::function<void(SmtpControl&)>& settings = {}) {
        ValidSettings();
        if (settings) settings(*smtp);
        RunUpToData();
        const std::size_t before = socket->Sends().size();
        socket->DeliverData("354 go\r\n");
        messageEvents = Take();
        return Lines(socket->Sends().begin() + static_cast<std::ptrdiff_t>(before), socket->Sends().end());
    }
    // RunUpToData sets the minimal settings again; keep the test's own on top of them.
    void RunUpToData() {
        smtp->SendMessage();
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        for (int replies = 0; replies < 10 && socket->Sends().back() != "DATA\r\n"; ++replies)
            socket->DeliverData("250 ok\r\n");
        ASSERT_EQ(socket->Sends().back(), "DATA\r\n");
        Take();
    }
    Lines messageEvents;
};

// The boundary text declared in a Content-Type line: 22 "="-and-"_" characters, seven digits, "==_".
std::string Boundary(const std::string& line) {
    const std::string prefix = "boundary=\"=====================_";
    const auto at = line.find(prefix);
    if (at == std::string::npos) return "";
    const std::string digits = line.substr(at + prefix.size(), 7);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(line.substr(at + prefix.size() + 7, 4), "==_\"");
    return "=====================_" + digits + "==_";
}

struct HeaderCase {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    std::string expected;
};

class HeaderBlock : public Message, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderBlock, HoldsTheConditionalLinesInOrder) {
    EXPECT_EQ(Compose(GetParam().settings).front(), GetParam().expected);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines_, HeaderBlock,
    ::testing::Values(
        HeaderCase{"Defaults", {}, kHeaderBlock},
        HeaderCase{"MailerNameWithoutVersionEndsInV", [](SmtpControl& s) { s.MailerName("Acme"); },
                   Replace(kHeaderBlock, "Tolvane SMTP Control v3.0", "Acme v")},
        HeaderCase{"BlankMailerNameIgnoresVersion",
                   [](SmtpControl& s) {
                       s.MailerName(" ");
                       s.MailerVersion("9");
                   },
                   kHeaderBlock},
        HeaderCase{"ReceiptAndPriority",
                   [](SmtpControl& s) {
                       s.ReturnReceipt(true);
                       s.MessagePriority(3);
                   },
                   Replace(kHeaderBlock,
                           "To: ", "Disposition-Notification-To: alice@example.org\r\nX-Priority: 4 (Low)\r\nTo: ")},
        HeaderCase{"ExtraHeadersGetALineEnd", [](SmtpControl& s) { s.ExtraHeaders("X-A: 1\r\nX-B: 2"); },
                   Replace(kHeaderBlock, "To: ", "X-A: 1\r\nX-B: 2\r\nTo: ")},
        HeaderCase{"ExtraHeadersEndingInCrLfUnchanged", [](SmtpControl& s) { s.ExtraHeaders("X-A: 1\r\n"); },
                   Replace(kHeaderBlock, "To: ", "X-A: 1\r\nTo: ")},
        HeaderCase{"SenderNameTrimmedBeforeAddress", [](SmtpControl& s) { s.SenderName("  Alice A  "); },
                   Replace(kHeaderBlock, "From: alice@example.org", "From: Alice A <alice@example.org>")},
        HeaderCase{"SenderNameFlattenedBeforeTrimming", [](SmtpControl& s) { s.SenderName("Bob\r\n"); },
                   Replace(kHeaderBlock, "From: alice@example.org", "From: Bob <alice@example.org>")},
        HeaderCase{"SenderNameOfLineBreaksOnly", [](SmtpControl& s) { s.SenderName("\r\n"); }, kHeaderBlock},
        // An empty line would end the header section: To, From and the MIME lines would be body.
        HeaderCase{"EmptyAndBlankExtraLinesDropped",
                   [](SmtpControl& s) { s.ExtraHeaders("X-A: 1\r\n\r\n \t\nX-B: 2\r\n\r\n"); },
                   Replace(kHeaderBlock, "To: ", "X-A: 1\r\nX-B: 2\r\nTo: ")},
        HeaderCase{"ExtraHeadersOfLineEndsOnly", [](SmtpControl& s) { s.ExtraHeaders("\r\n"); }, kHeaderBlock},
        HeaderCase{"CopiesAsAnAddressListBlindCopiesNever",
                   [](SmtpControl& s) {
                       s.CarbonCopies(" c@x; ;d@x ;;");
                       s.BlindCarbonCopies("e@x");
                   },
                   kHeaderBlock + "Cc: c@x, d@x\r\n"},
        HeaderCase{"CopiesWithoutAnEntryGiveNoCcLine", [](SmtpControl& s) { s.CarbonCopies(" ; ;"); }, kHeaderBlock},
        HeaderCase{"MessageToAsAnAddressList", [](SmtpControl& s) { s.MessageTo("bob@example.org; eve@x"); },
                   Replace(kHeaderBlock, "To: bob@example.org", "To: bob@example.org, eve@x")},
        HeaderCase{"DotLineInExtraHeadersIsStuffed", [](SmtpControl& s) { s.ExtraHeaders(".X-Dot: 1"); },
                   Replace(kHeaderBlock, "To: ", "..X-Dot: 1\r\nTo: ")},
        // Single-line values cannot add header lines; extra headers keep theirs with CR LF ends.
        HeaderCase{"SubjectLineBreaksFlattened", [](SmtpControl& s) { s.MessageSubject("Hi\r\n\r\nBcc: eve@x"); },
                   Replace(kHeaderBlock, "Subject: No Subject", "Subject: Hi Bcc: eve@x")},
        HeaderCase{"SenderNameAndMailerFlattened",
                   [](SmtpControl& s) {
                       s.SenderName("A\nB");
                       s.MailerName("M\r");
                       s.MailerVersion("1\n2");
                   },
                   Replace(Replace(kHeaderBlock, "From: alice@example.org", "From: A B <alice@example.org>"),
                           "Tolvane SMTP Control v3.0", "M  v1 2")},
        HeaderCase{"ExtraHeadersBareLfBecomesCrLf", [](SmtpControl& s) { s.ExtraHeaders("X-A: 1\nX-B: 2\n"); },
                   Replace(kHeaderBlock, "To: ", "X-A: 1\r\nX-B: 2\r\nTo: ")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Message, Case1NoTextIsAnEmptyPlainBody) {
    EXPECT_EQ(Compose(), (Lines{kHeaderBlock,
                                "Mime-Version: 1.0 \r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n", kEnd}));
    EXPECT_EQ(
        messageEvents,
        (Lines{"SocketState 7", "DataReturn \"354 go\\r\\n\"", "Status 6 \"Sending Message\"",
               "Send " + QuoteText(kHeaderBlock),
               "Send " + QuoteText("Mime-Version: 1.0 \r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n"),
               "Send \"\\r\\n.\\r\\n\""}));
}

TEST_F(Message, Case2PlainTextIgnoresTheHostContentType) {
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageText(std::string("  "));
        s.TextContentType("text/enriched;");
        s.TextCharSet("iso-8859-1");
    });
    EXPECT_EQ(sends,
              (Lines{kHeaderBlock, "Mime-Version: 1.0 \r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n\r\n",
                     "  \r\n\r\n", kEnd}));
    EXPECT_EQ(messageEvents[5], "ControlState 3");
    EXPECT_EQ(S::TextContentType(state()), "text/plain;");
}

TEST_F(Message, Case3StyledTextAlwaysDeclaresHtml) {
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageStyledText(std::string("<b>Hi</b>"));
        s.StyledTextContentType("text/x-rich;");
    });
    EXPECT_EQ(sends, (Lines{kHeaderBlock, "Mime-Version: 1.0 \r\n",
                            "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n", "<b>Hi</b>\r\n", kEnd}));
    EXPECT_EQ(messageEvents[6], "ControlState 4");
}

// The content settings go into part headers: their line breaks cannot add header lines or
// body text there.
TEST_F(Message, ContentSettingsCannotAddPartHeaderLines) {
    const std::string injected = "us-ascii\"\r\nX-Injected: 1\r\n\r\nFAKE BODY";
    const Lines sends = Compose([&](SmtpControl& s) {
        s.MessageText(std::string("Hello"));
        s.MessageStyledText(std::string("<b>Hi</b>"));
        s.TextContentType("text/plain;" + injected);
        s.TextCharSet(injected);
        s.StyledTextContentType("text/html;" + injected);
        s.StyledTextCharSet(injected);
    });
    ASSERT_EQ(sends.size(), 11u);
    for (const auto& send : sends) {
        EXPECT_EQ(send.find("\r\nX-Injected"), std::string::npos) << send;
        EXPECT_EQ(send.find("\r\nFAKE"), std::string::npos) << send;
    }
    // The charset, refused by its setter (not an RFC 2978 name), stays at its default.
    EXPECT_EQ(sends[7], "Content-Type: text/html;us-ascii\" X-Injected: 1 FAKE BODY; charset=\"us-ascii\"\r\n\r\n");
}

// A line longer than 998 octets makes its part quoted-printable; the other part is sent
// as it stands.
TEST_F(Message, OverlongLineMakesOnlyItsPartQuotedPrintable) {
    const std::string longLine(4826, 'h');
    const Lines sends = Compose([&](SmtpControl& s) {
        s.MessageText(std::string("Hello"));
        s.MessageStyledText("<p>" + longLine + "</p>");
    });
    const std::string b = Boundary(sends[2]);
    ASSERT_EQ(sends.size(), 11u);
    EXPECT_EQ(sends[4], "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n");
    EXPECT_EQ(sends[5], "Hello\r\n");
    EXPECT_EQ(sends[7],
              "Content-Type: text/html; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
    EXPECT_EQ(sends[8], QuotedPrintable("<p>" + longLine + "</p>") + "\r\n");
    for (std::size_t start = 0, end; (end = sends[8].find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
}

TEST_F(Message, Case4AlternativeUsesTheContentSettings) {
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageText(std::string("Hello"));
        s.MessageStyledText(std::string("<b>Hi</b>"));
        s.TextContentType("text/plain");  // no ";": one is added before the charset
    });
    const std::string b = Boundary(sends[2]);
    EXPECT_EQ(sends, (Lines{kHeaderBlock, "Mime-Version: 1.0 \r\n",
                            "Content-Type: multipart/alternative;\r\n            boundary=\"" + b + "\"\r\n\r\n",
                            "--" + b + "\r\n", "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n", "Hello\r\n",
                            "--" + b + "\r\n", "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n", "<b>Hi</b>\r\n",
                            "--" + b + "--\r\n", kEnd}));
}

// Text with bytes from 128 up, left at the default charset, is labelled by what its bytes
// are and sent quoted-printable; a host's own charset stays; ASCII parts are unchanged.
struct EightBitCase {
    const char* name;
    std::string text, charset;
    std::string header;
};

class EightBitText : public Message, public ::testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitText, IsLabelledAndEncoded) {
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageText(GetParam().text);
        if (!GetParam().charset.empty()) s.TextCharSet(GetParam().charset);
    });
    EXPECT_EQ(sends[1], "Mime-Version: 1.0 \r\n" + GetParam().header + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EightBitText,
    ::testing::Values(
        EightBitCase{"Ascii", "plain", "", "Content-Type: text/plain; charset=\"us-ascii\"\r\n"},
        EightBitCase{"Utf8",
                     "Gr\xC3\xBC\xC3\x9F"
                     "e",
                     "",
                     "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"},
        EightBitCase{
            "Latin1",
            "Gr\xFC\xDF"
            "e",
            "", "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"},
        EightBitCase{"ExplicitUsAsciiIsNoLabelFor8Bit", "Gr\xC3\xBC", "US-ASCII",
                     "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"},
        EightBitCase{
            "HostCharsetKept", "Gr\xFC", "windows-1252",
            "Content-Type: text/plain; charset=\"windows-1252\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// After EHLO, a server that offers 8BITMIME gets 8-bit text as it is, declared in MAIL FROM.
TEST_F(Message, EightBitMimeWhenTheServerOffersIt) {
    ValidSettings();
    smtp->UserName("alice");
    smtp->Password("pw");
    smtp->AuthWithoutTls(true);
    smtp->MessageText(
        std::string("Gr\xC3\xBC\xC3\x9F"
                    "e"));
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx\r\n", "250-mx\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n", "235 ok\r\n"})
        socket->DeliverData(reply);
    EXPECT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org> BODY=8BITMIME\r\n");
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) socket->DeliverData(reply);
    const auto& sends = socket->Sends();
    EXPECT_NE(std::find(sends.begin(), sends.end(),
                        "Mime-Version: 1.0 \r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\n"),
              sends.end());
    EXPECT_NE(std::find(sends.begin(), sends.end(),
                        "Gr\xC3\xBC\xC3\x9F"
                        "e\r\n\r\n"),
              sends.end());
}

TEST_F(Message, DefaultsPersistIntoALaterRequest) {
    Compose([](SmtpControl& s) {
        s.MessageText(std::string("x"));
        s.TextContentType("text/enriched;");
    });
    socket->DeliverClose();
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageText(std::string("x"));
        s.MessageStyledText(std::string("y"));
    });
    EXPECT_EQ(sends[4], "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n");
    EXPECT_EQ(S::StyledTextContentType(state()), "text/html;");
    EXPECT_EQ(S::StyledTextCharSet(state()), "us-ascii");
}

// The defaults a message was composed with stay in the settings, and a later message of the
// same settings goes out byte for byte as the first did, 8-bit header text too.
TEST_F(Message, ASendAfterOneThatUsedTheDefaultsGivesTheSameBytes) {
    const auto set = [](SmtpControl& s) {
        s.MessageText(std::string("x"));
        s.MessageStyledText(std::string("<p>y</p>"));
        s.MessageSubject(
            "Gr\xFC\xDF"
            "e");  // ISO-8859-1, not UTF-8
    };
    const Lines first = Compose(set);
    socket->DeliverClose();
    Lines second = Compose(set);
    second.front() = Replace(second.front(), ".2@example.org>", ".1@example.org>");  // its own Message-ID
    EXPECT_EQ(second, first);
    EXPECT_NE(first.front().find("Subject: =?ISO-8859-1?B?"), std::string::npos) << first.front();
    EXPECT_EQ(S::StyledTextContentType(state()), "text/html;");
}

// A digest of the body takes exactly the octets after the header section, in CR LF lines and
// without the transparency dots, the attachments' encoded lines included; the header section
// is kept as sent.
TEST(MessageWriter, BodyDigestTakesTheBodyAsStored) {
    std::filesystem::current_path(TestFolder());
    std::ofstream("a.bin", std::ios::binary) << std::string(300, '\xAB');
    Settings settings;
    settings.messageFrom = settings.returnAddress = "alice@example.org";
    settings.messageText = Variant(std::string(".dot\nline\r\n..two"));
    ScriptedHost host;
    const MessageMoment moment{host.Now(), 0, 7};
    const std::vector<std::string> attachments{"", "a.bin"};
    const Composition message{settings, moment, attachments, true};
    SmtpEvents events;

    struct Wire final : MessageSink {
        void Write(std::string_view text, Kind) override { octets.append(text); }
        std::string octets;
    } wire;
    DotStuffing stuffed(wire);
    CanonicalLines lines(stuffed);
    Transfer transfer;
    ASSERT_TRUE(WriteMessage(message, lines, events, host, transfer));

    struct Collected final : Digest {
        void Update(std::string_view octets) override { body.append(octets); }
        std::string body;
    } digest;
    BodyDigest bodyDigest(digest);
    CanonicalLines digestLines(bodyDigest);
    ASSERT_TRUE(WriteMessage(message, digestLines, events, host, transfer));

    std::string body = wire.octets.substr(wire.octets.find("\r\n\r\n") + 4), unstuffed;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find("\r\n", start) + 2;
        const std::size_t dot = body[start] == '.' ? 1 : 0;
        unstuffed += body.substr(start + dot, end - start - dot);
        start = end;
    }
    EXPECT_EQ(digest.body, unstuffed);
    EXPECT_EQ(bodyDigest.HeaderSection(), wire.octets.substr(0, wire.octets.size() - body.size()));
    EXPECT_NE(digest.body.find("\r\n.dot\r\nline\r\n..two\r\n"), std::string::npos) << QuoteText(digest.body);
    EXPECT_NE(digest.body.find("q6urq6urq6ur"), std::string::npos);  // the attachment's base64
}

TEST_F(Message, VariantTextIsConvertedWhenComposed) {
    const Lines sends = Compose([](SmtpControl& s) { s.MessageText(Variant(42)); });
    EXPECT_EQ(sends[2], "42\r\n\r\n");
}

// A bare LF "." LF would end the data early on a lenient server; it is sent as CR LF ".." CR LF.
TEST_F(Message, TextLinesAreStuffedAndLineEndsMadeCrLf) {
    const Lines sends = Compose([](SmtpControl& s) { s.MessageText(std::string(".first\n.\nQUIT\r.\r\n..x")); });
    EXPECT_EQ(sends[2], "..first\r\n..\r\nQUIT\r\n..\r\n...x\r\n\r\n");
}

TEST_F(Message, FailedSendAbandonsTheMessageAndReports) {
    ValidSettings();
    RunUpToData();
    socket->FailSendsFrom(socket->Sends().size() + 2);  // the header block goes, the MIME lines fail
    const std::size_t before = socket->Sends().size();
    socket->DeliverData("354 go\r\n");
    EXPECT_EQ(socket->Sends().size(), before + 1);
    const Lines events = Take();
    EXPECT_EQ(Lines(events.end() - 3, events.end()),
              (Lines{"Status 9 \"Wrong protocol or connection state for the requested transaction or request\"",
                     "LastError 40006 \"Wrong protocol or connection state for the requested transaction or request\"",
                     "SendComplete False"}));
}

// Non-ASCII subject and sender name go as encoded words in every mode; standard headers
// encode a subject that only looks like an encoded word.
TEST_F(Message, StandardHeadersEncodeALookalikeSubject) {
    const std::string block = Compose([](SmtpControl& s) {
                                  s.StandardHeaders(true);
                                  s.MessageSubject("=?utf-8?q?x?=");
                                  s.SenderName("Jürgen");
                              }).front();
    EXPECT_NE(block.find("From: =?UTF-8?B?SsO8cmdlbg==?= <alice@example.org>\r\n"), std::string::npos) << block;
    EXPECT_NE(block.find("Subject: =?UTF-8?B?PT91dGYtOD9xP3g/PQ==?=\r\n"), std::string::npos) << block;
    Recreate();
    const std::string plain = Compose([](SmtpControl& s) {
                                  s.MessageSubject("Grüße aus Köln");
                                  s.SenderName("Jürgen");
                              }).front();
    EXPECT_NE(plain.find("From: =?UTF-8?B?SsO8cmdlbg==?= <alice@example.org>\r\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"), std::string::npos) << plain;
}

// Every message has a Message-ID of its own (the control's next count, after the host's
// seeds), with the sender's domain, else this computer's name; one the extra headers carry
// is the only one.
TEST_F(Message, EveryMessageHasItsOwnMessageId) {
    const auto idOf = [](const std::string& block) {
        const auto at = block.find("Message-ID: ");
        return at == std::string::npos ? std::string() : block.substr(at, block.find("\r\n", at) - at);
    };
    EXPECT_EQ(idOf(Compose().front()) + "\r\n", kMessageId);
    socket->DeliverClose();
    EXPECT_EQ(idOf(Compose().front()), "Message-ID: <20261222170509.0000303900003039.2@example.org>");
    socket->DeliverClose();
    EXPECT_EQ(idOf(Compose([](SmtpControl& s) { s.MessageFrom("alice@[192.0.2.1]"); }).front()),
              "Message-ID: <20261222170509.0000303900003039.3@testhost.example>");
    socket->DeliverClose();
    const std::string own = Compose([](SmtpControl& s) {
                                s.MessageFrom("alice@example.org");
                                s.ExtraHeaders("message-id: <mine@example.org>");
                            }).front();
    EXPECT_EQ(idOf(own), "");
    EXPECT_NE(own.find("\r\nmessage-id: <mine@example.org>\r\nTo: "), std::string::npos) << own;
}

TEST(StandardHeaders, DatesWithTheirZone) {
    const std::vector<std::pair<LocalDateTime, std::string>> cases{
        {{2026, 12, 22, 17, 5, 9, 0}, "Tue, 22 Dec 2026 17:05:09 +0000"},
        {{2024, 2, 29, 0, 0, 0, 60}, "Thu, 29 Feb 2024 00:00:00 +0100"},
        {{2000, 1, 1, 23, 59, 59, -330}, "Sat, 01 Jan 2000 23:59:59 -0530"}};
    for (const auto& [when, text] : cases) EXPECT_EQ(Rfc5322Date(when), text);
}

// What reaches the wire, and whether each text reached it as the very bytes written.
struct Collect final : MessageSink {
    void Write(std::string_view text, Kind) override {
        wire.append(text);
        untouched = untouched && text.data() == last.data() && text.size() == last.size();
    }
    std::string wire;
    std::string_view last;
    bool untouched = true;
};

// The texts through line ends and dot-stuffing, as the message data goes after DATA.
std::string Wire(const std::vector<std::string>& texts) {
    Collect collect;
    DotStuffing stuffed(collect);
    CanonicalLines lines(stuffed);
    for (const auto& text : texts) lines.Write(text, MessageSink::Kind::Text);
    lines.End();
    return collect.wire;
}

// Whole, and split at every point into two texts: both sinks keep their state from one text
// to the next, so a text need not begin or end a line.
TEST(WireData, TransparencyAtEverySplit) {
    const std::vector<std::pair<std::string, std::string>> cases{{"", ""},
                                                                 {".", ".."},
                                                                 {"a.b\r\n", "a.b\r\n"},
                                                                 {"\r\n.x\r\n", "\r\n..x\r\n"},
                                                                 {"a\rb", "a\r\nb"},
                                                                 {"a\n\nb", "a\r\n\r\nb"},
                                                                 {"a\r\r\nb", "a\r\n\r\nb"},
                                                                 {"x\n.\n", "x\r\n..\r\n"},
                                                                 {"x\r", "x\r\n"},
                                                                 {"\r\n..\r\n.", "\r\n...\r\n.."},
                                                                 {"a\r\n.\r\n.", "a\r\n..\r\n.."}};
    for (const auto& [text, wire] : cases) {
        EXPECT_EQ(Wire({text}), wire) << QuoteText(text);
        for (std::size_t at = 0; at <= text.size(); ++at)
            EXPECT_EQ(Wire({text.substr(0, at), text.substr(at)}), wire) << QuoteText(text) << " split at " << at;
    }
}

// A text that needs no change reaches the wire without a copy: exactly the texts the
// conversion would leave alone.
TEST(WireData, UnchangedTextGoesOnAsItIs) {
    const std::vector<std::string> texts{"",      ".",       "a",           "ab\r\n",   "\r\n",  "\n",
                                         "a\rb",  "a\r\n.b", "a\r\nb.\r\n", "\r\r\n",   "a\n\r", "x\r\n\r\n",
                                         ".\r\n", "\r\n.",   "a\r\n\n",     "AAAA\r\n", "\n\r\n"};
    for (const auto& text : texts) {
        if (text.empty()) continue;
        Collect collect;
        DotStuffing stuffed(collect);
        CanonicalLines lines(stuffed);
        collect.last = text;
        lines.Write(text, MessageSink::Kind::Text);
        lines.End();
        EXPECT_EQ(collect.untouched, collect.wire == text) << QuoteText(text);
    }
}

// Inline parts make the styled text multipart/related (its type the HTML's), inside the
// alternative and that inside the mixed body, each level with a boundary of its own; the
// inline part has its Content-ID and an inline disposition, the attachment follows.
TEST_F(Message, InlinePartsNestRelatedInsideAlternativeInsideMixed) {
    const Lines sends = Compose([](SmtpControl& s) {
        s.MessageText(std::string("Plain"));
        s.MessageStyledText(std::string("<img src=\"cid:logo@x\">"));
        ASSERT_TRUE(s.AddInlineData("logo.gif", "GIF89a", "logo@x"));
        ASSERT_TRUE(s.AttachData("notes.txt", "n", "text/plain"));
    });
    ASSERT_GT(sends.size(), 8u);
    const std::string b1 = Boundary(sends[2]), b2 = Boundary(sends[4]), b3 = Boundary(sends[9]);
    EXPECT_NE(b1, b2);
    EXPECT_NE(b2, b3);
    EXPECT_NE(b1, b3);
    EXPECT_EQ(sends, (Lines{kHeaderBlock,
                            "Mime-Version: 1.0 \r\n",
                            "Content-Type: multipart/mixed;\r\n            boundary=\"" + b1 + "\"\r\n\r\n",
                            "--" + b1 + "\r\n",
                            "Content-Type: multipart/alternative;\r\n            boundary=\"" + b2 + "\"\r\n\r\n",
                            "--" + b2 + "\r\n",
                            "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n",
                            "Plain\r\n",
                            "--" + b2 + "\r\n",
                            "Content-Type: multipart/related; type=\"text/html\";\r\n            boundary=\"" + b3 +
                                "\"\r\n\r\n",
                            "--" + b3 + "\r\n",
                            "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n",
                            "<img src=\"cid:logo@x\">\r\n",
                            "--" + b3 + "\r\n",
                            "Content-Type: image/gif; name=\"logo.gif\"\r\n",
                            "Content-Transfer-Encoding: base64\r\n",
                            "Content-ID: <logo@x>\r\n",
                            "Content-Disposition: inline; filename=\"logo.gif\"\r\n\r\n",
                            "R0lGODlh\r\n",
                            "\r\n",
                            "--" + b3 + "--\r\n",
                            "\r\n",
                            "--" + b2 + "--\r\n\r\n",
                            "--" + b1 + "\r\n",
                            "Content-Type: text/plain; name=\"notes.txt\"\r\n",
                            "Content-Transfer-Encoding: base64\r\n",
                            "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n",
                            "bg==\r\n",
                            "\r\n",
                            "--" + b1 + "--\r\n",
                            kEnd}));
}

// Styled text with inline parts alone: the related body is the message's; without styled
// text the inline parts go where attachments go, still inline and with their Content-IDs.
TEST_F(Message, InlinePartsAloneOrWithoutStyledText) {
    const Lines related = Compose([](SmtpControl& s) {
        s.MessageStyledText(std::string("<img src=\"cid:a\">"));
        ASSERT_TRUE(s.AddInlineData("a.png", "x", "<a>"));
    });
    const std::string b = Boundary(related[2]);
    EXPECT_EQ(
        Lines(related.begin() + 1, related.begin() + 6),
        (Lines{"Mime-Version: 1.0 \r\n",
               "Content-Type: multipart/related; type=\"text/html\";\r\n            boundary=\"" + b + "\"\r\n\r\n",
               "--" + b + "\r\n", "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n", "<img src=\"cid:a\">\r\n"}));
    EXPECT_EQ(related[related.size() - 2], "--" + b + "--\r\n");

    Recreate();
    const Lines mixed = Compose([](SmtpControl& s) {
        s.MessageText(std::string("no html"));
        ASSERT_TRUE(s.AddInlineData("a.png", "x", "<a>"));
    });
    EXPECT_NE(mixed[2].find("multipart/mixed"), std::string::npos) << mixed[2];
    EXPECT_NE(std::find(mixed.begin(), mixed.end(), "Content-ID: <a>\r\n"), mixed.end());
}

// A calendar is one more alternative after the texts, labelled with its METHOD, and goes
// attached too (application/ics), so the message is mixed.
TEST_F(Message, CalendarIsAnAlternativeAndAnAttachment) {
    const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
    const Lines sends = Compose([&](SmtpControl& s) {
        s.MessageText(std::string("Invitation"));
        ASSERT_TRUE(s.AddCalendar(ics));
    });
    ASSERT_GT(sends.size(), 8u);
    const std::string b1 = Boundary(sends[2]), b2 = Boundary(sends[4]);
    EXPECT_EQ(
        Lines(sends.begin() + 1, sends.end()),
        (Lines{
            "Mime-Version: 1.0 \r\n", "Content-Type: multipart/mixed;\r\n            boundary=\"" + b1 + "\"\r\n\r\n",
            "--" + b1 + "\r\n", "Content-Type: multipart/alternative;\r\n            boundary=\"" + b2 + "\"\r\n\r\n",
            "--" + b2 + "\r\n", "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n", "Invitation\r\n",
            "--" + b2 + "\r\n", "Content-Type: text/calendar; method=REQUEST; charset=\"UTF-8\"\r\n\r\n", ics + "\r\n",
            "--" + b2 + "--\r\n\r\n", "--" + b1 + "\r\n", "Content-Type: application/ics; name=\"invite.ics\"\r\n",
            "Content-Transfer-Encoding: base64\r\n", "Content-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n",
            "QkVHSU46VkNBTEVOREFSDQpNRVRIT0Q6UkVRVUVTVA0KRU5EOlZDQUxFTkRBUg0K\r\n", "\r\n", "--" + b1 + "--\r\n",
            kEnd}));
}

// METHOD after unfolding, directly inside VCALENDAR, in any case, its value an iana-token.
TEST(Calendar, MethodIsReadAfterUnfolding) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n", "REQUEST"},
        {"BEGIN:VCALENDAR\nmethod:cancel\nEND:VCALENDAR\n", "CANCEL"},
        {"BEGIN:VCALENDAR\r\nMETH\r\n OD:PUB\r\n\tLISH\r\nEND:VCALENDAR\r\n", "PUBLISH"},
        {"BEGIN:VCALENDAR\r\nMETHOD;X-A=1:REPLY\r\nEND:VCALENDAR\r\n", "REPLY"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nMETHOD:REQUEST\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", std::nullopt},
        {"METHOD:REQUEST\r\n", std::nullopt},
        {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", std::nullopt},
        {"BEGIN:VCALENDAR\r\nMETHOD:REQUEST;\r\n X\r\nEND:VCALENDAR\r\n", std::nullopt},
        {"BEGIN:VCALENDAR\r\nMETHOD:\r\nEND:VCALENDAR\r\n", std::nullopt},
        {"BEGIN:VCALENDAR\r\nMETHOD:" + std::string(25, 'X') + "\r\nEND:VCALENDAR\r\n", std::string(25, 'X')},
        {"BEGIN:VCALENDAR\r\nMETHOD:" + std::string(26, 'X') + "\r\nEND:VCALENDAR\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, method] : cases) EXPECT_EQ(CalendarMethod(text), method) << text;
}

TEST(BoundaryNumbers, SevenDigitsInRangeAndDistinct) {
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        const auto numbers = DrawBoundaryNumbers(seed * 2654435761u);
        for (const std::int32_t n : numbers) {
            ASSERT_GE(n, 1000000);
            ASSERT_LE(n, 2999999);
        }
        ASSERT_NE(numbers[0], numbers[1]);
        ASSERT_NE(numbers[0], numbers[2]);
        ASSERT_NE(numbers[1], numbers[2]);
    }
}

}  // namespace
}  // namespace tolvane
