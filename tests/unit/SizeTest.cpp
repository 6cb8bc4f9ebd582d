// SIZE after EHLO: the size declared in MAIL FROM is exactly the octets then sent after the
// 354, as RFC 1870 counts them (the dots doubled for transparency and the end-of-data dot
// line left out), for every shape of message; a message over the server's limit fails
// before MAIL FROM, naming both figures; without the offer nothing is declared.
#include <algorithm>
#include <fstream>
#include <memory>

#include "DkimKeys.h"
#include "Transcript.h"

namespace tolvane {
namespace {

struct Shape {
    const char* name;
    std::function<void(SmtpControl&, const std::filesystem::path&)> set;
    bool eightBitMime = false;  // the server offers 8BITMIME too
};

std::string File(const std::filesystem::path& folder, const std::string& name, std::size_t size) {
    const auto path = (folder / name).string();
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 37 + i / 7) & 0xFF));
    return path;
}

std::function<void(SmtpControl&, const std::filesystem::path&)> Files(std::vector<std::size_t> sizes, bool uuencode) {
    return [sizes, uuencode](SmtpControl& s, const std::filesystem::path& folder) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            paths.push_back(File(folder, std::string("f").append(std::to_string(i)).append(".bin"), sizes[i]));
        s.AttachFiles(TextArray::FromIndex1(paths));
        s.EncodeType(uuencode ? 1 : 0);
        s.MessageText(std::string("Files follow.\r\n.hidden dot line\r\n"));
    };
}

// The octets of the data as RFC 1870 counts them: the transparency dots taken out again,
// the ".\r\n" that ends the data left out.
std::uint64_t Rfc1870Octets(const std::string& data) {
    std::uint64_t octets = 0;
    for (std::size_t start = 0; start < data.size();) {
        const auto end = data.find("\r\n", start);
        const std::size_t stop = end == std::string::npos ? data.size() : end + 2;
        const std::string_view line(data.data() + start, stop - start);
        octets += line.size() - (line.starts_with(".") ? 1 : 0);
        start = stop;
    }
    return octets - 2;  // the end-of-data line "." (after the dot taken out: its CR LF)
}

class Size : public ControlFixture, public ::testing::WithParamInterface<Shape> {};

TEST_P(Size, DeclaredIsExactlyWhatIsSent) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->CarbonCopies("carol@example.org");
    GetParam().set(*smtp, TestFolder());
    if (socket->Sends().empty()) smtp->SendMessage();
    if (smtp->WinsockState() == sckClosed) smtp->SendMessageWithFiles();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    socket->DeliverData(std::string("250-mx\r\n250-SIZE 100000000\r\n") +
                        (GetParam().eightBitMime ? "250-8BITMIME\r\n" : "") + "250 HELP\r\n");
    ASSERT_FALSE(socket->Sends().empty());
    const std::string mailFrom = socket->Sends().back();
    const auto at = mailFrom.find(" SIZE=");
    ASSERT_NE(at, std::string::npos) << mailFrom;
    const std::uint64_t declared = std::stoull(mailFrom.substr(at + 6));
    for (const char* reply : {"250 sender\r\n", "250 rcpt\r\n", "250 rcpt\r\n", "354 go\r\n"})
        socket->DeliverData(reply);
    std::string data;
    bool after = false;
    for (const auto& sent : socket->Sends()) {
        if (after) data += sent;
        after = after || sent == "DATA\r\n";
    }
    ASSERT_TRUE(data.ends_with("\r\n.\r\n")) << data.substr(data.size() > 60 ? data.size() - 60 : 0);
    EXPECT_EQ(declared, Rfc1870Octets(data)) << mailFrom;
}

const std::string kLongSubject(2600, 's');

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 7) & 0xFF);
    return bytes;
}

// Added parts: bytes, a reader with its size, inline parts, a calendar (with its .ics),
// each in lengths that end base64 and x-uuencode lines every way.
std::function<void(SmtpControl&, const std::filesystem::path&)> Added(bool uuencode, bool plain) {
    return [uuencode, plain](SmtpControl& s, const std::filesystem::path& folder) {
        s.EncodeType(uuencode ? 1 : 0);
        if (plain) s.MessageText(std::string("plain\r\n"));
        s.MessageStyledText(std::string("<img src=\"cid:a@x\">"));
        for (const std::size_t size : {0, 1, 2, 44, 57, 58, 90, 4097}) {
            const auto bytes = std::make_shared<std::string>(Bytes(size));
            s.AttachData("d" + std::to_string(size) + ".bin", *bytes, "");
            s.AttachReader(
                "r" + std::to_string(size) + ".bin",
                [bytes, at = std::size_t{0}](std::span<unsigned char> room) mutable {
                    const std::size_t take = std::min<std::size_t>({room.size(), bytes->size() - at, 7});
                    std::copy_n(bytes->data() + at, take, room.data());
                    at += take;
                    return static_cast<std::int64_t>(take);
                },
                static_cast<std::int64_t>(size), "");
        }
        s.AddInline(File(folder, "logo.png", 300), "<a@x>", "");
        s.AddInlineData("pic.gif", Bytes(46), "b@x", "image/gif");
        s.AddCalendar("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n");
    };
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Size,
    ::testing::Values(Shape{"EmptyText", [](SmtpControl&, const std::filesystem::path&) {}},
                      Shape{"DotsAndBareLineFeeds",
                            [](SmtpControl& s, const std::filesystem::path&) {
                                s.MessageText(std::string(".\n..a\r\nb\r.c\n\n."));
                            }},
                      Shape{"PlainAndHtmlWithHeaders",
                            [](SmtpControl& s, const std::filesystem::path&) {
                                s.MessageText(std::string("plain"));
                                s.MessageStyledText(std::string("<p>html</p>"));
                                s.MessageSubject("Subject " + kLongSubject);
                                s.SenderName("Doe, John");
                                std::string words;
                                for (int i = 0; i < 200; ++i) words += " word" + std::to_string(i);
                                s.ExtraHeaders("X-One: 1\r\nX-Two:" + words);
                                s.StandardHeaders(true);
                                s.ReturnReceipt(true);
                                s.MessagePriority(2);
                            }},
                      Shape{"EightBitQuotedPrintable",
                            [](SmtpControl& s, const std::filesystem::path&) {
                                s.MessageText(std::string("Gr\xC3\xBC\xC3\x9F"
                                                          "e\r\n.\r\n") +
                                              std::string(1200, 'q'));
                            }},
                      Shape{"EightBitMime",
                            [](SmtpControl& s, const std::filesystem::path&) {
                                s.MessageText(
                                    std::string("Gr\xC3\xBC\xC3\x9F"
                                                "e\r\n.x\r\n"));
                            },
                            true},
                      // The DKIM-Signature field made before MAIL FROM is counted too.
                      Shape{"DkimSignedWithFiles",
                            [](SmtpControl& s, const std::filesystem::path& folder) {
                                Files({3, 4097}, false)(s, folder);
                                s.DkimDomain("example.org");
                                s.DkimSelector("sel");
                                s.DkimKey(test::RsaPem());
                                s.ListUnsubscribe("https://example.org/u");
                            }},
                      Shape{"Base64EveryTailLength", Files({0, 1, 2, 3, 56, 57, 58, 113, 114, 4097}, false)},
                      Shape{"UuencodeEveryTailLength", Files({0, 1, 2, 3, 44, 45, 46, 89, 90, 4097}, true)},
                      Shape{"AddedPartsBase64", Added(false, false)}, Shape{"AddedPartsUuencode", Added(true, false)},
                      Shape{"AddedPartsWithPlainText", Added(false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, MessageOverTheLimitFailsBeforeMailFrom) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->MessageText(std::string(5000, 'x'));
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    Take();
    socket->DeliverData("250-mx\r\n250 SIZE 4096\r\n");
    EXPECT_EQ(
        Take(),
        (Lines{"SocketState 7", "DataReturn \"250-mx\\r\\n250 SIZE 4096\\r\\n\"", "ControlState 2",
               "Status 9 \"Message exceeds the server's size limit\"",
               "LastError 107 \"Message exceeds the server's size limit: 5550 octets, the server takes at most 4096\"",
               "SendComplete False", "Send \"QUIT\\r\\n\""}));
    for (const auto& sent : socket->Sends()) EXPECT_FALSE(sent.starts_with("MAIL FROM")) << sent;
}

// The limit as the server states it: a message of exactly the limit goes, one octet more
// does not; a bare SIZE, SIZE 0 and a number too long to be one state no limit.
struct LimitCase {
    const char* name;
    std::string offer;  // the EHLO line, "@" standing for the message's size
    std::int64_t plus = 0;
    bool refused = false;
};

class SizeLimit : public ControlFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimit, RefusesOnlyAMessageOverAStatedLimit) {
    const auto mailFrom = [&](const std::string& offer) {
        Recreate();
        ValidSettings();
        smtp->ExtendedHello(true);
        smtp->MessageText(std::string(5000, 'x'));
        smtp->SendMessage();
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        socket->DeliverData("250-mx\r\n250 " + offer + "\r\n");
        return socket->Sends().back();
    };
    const std::string declaring = mailFrom("SIZE");
    const auto at = declaring.find(" SIZE=");
    ASSERT_NE(at, std::string::npos) << declaring;
    const std::int64_t size = std::stoll(declaring.substr(at + 6));
    std::string offer = GetParam().offer;
    if (const auto mark = offer.find('@'); mark != std::string::npos)
        offer.replace(mark, 1, std::to_string(size + GetParam().plus));
    const std::string sent = mailFrom(offer);
    if (GetParam().refused) {
        EXPECT_EQ(sent, "QUIT\r\n");
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "LastError 107 \"Message exceeds the server's size limit: " + std::to_string(size) +
                                " octets, the server takes at most " + std::to_string(size + GetParam().plus) + "\""),
                  log.end());
        return;
    }
    const bool declared = offer.starts_with("SIZE");
    EXPECT_EQ(sent,
              "MAIL FROM:<alice@example.org>" + (declared ? " SIZE=" + std::to_string(size) : std::string()) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Offers, SizeLimit,
                         ::testing::Values(LimitCase{"NotOffered", "8BITMIME"}, LimitCase{"NoNumber", "SIZE"},
                                           LimitCase{"Zero", "SIZE 0"}, LimitCase{"ExactlyTheLimit", "SIZE @"},
                                           LimitCase{"OneOctetOver", "SIZE @", -1, true},
                                           LimitCase{"TwentyDigits", "SIZE 99999999999999999999"},
                                           LimitCase{"NineteenDigits", "SIZE 1234567890123456789"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, NoSizeWithoutTheOffer) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    socket->DeliverData("250-mx\r\n250 8BITMIME\r\n");
    ASSERT_FALSE(socket->Sends().empty());
    EXPECT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org>\r\n");
}

}  // namespace
}  // namespace tolvane
