// Addresses outside ASCII: they turn EHLO on by themselves; with SMTPUTF8 offered they go as
// UTF-8 with MAIL FROM declaring SMTPUTF8 and the headers in UTF-8; without it a domain goes
// as its A-label (from the host) in the envelope and the headers, and a local part outside
// ASCII, or a domain the host cannot convert, fails the transaction before MAIL FROM.
#include "Transcript.h"

namespace tolvane {
namespace {

const std::string kJose = "jos\xC3\xA9@example.org";  // a local part outside ASCII
const std::string kBuecher =
    "anna@b\xC3\xBC"
    "cher.example";  // a domain outside ASCII (in ScriptedHost's table)

struct Case {
    const char* name;
    std::string from, to;
    bool offered;                   // the server offers SMTPUTF8
    std::vector<std::string> sent;  // what must be sent after the EHLO reply, in order
    std::string failure;            // the LastError text instead, when the transaction must fail
};

class International : public ControlFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(International, SendsWhatTheServerTakesOrFailsFirst) {
    const Case& c = GetParam();
    smtp->MessageFrom(c.from);
    smtp->MessageTo(c.to);
    smtp->ServerName("mx.example.org");
    smtp->ServerPort(25);
    smtp->MessageSubject(
        "Gr\xC3\xBC\xC3\x9F"
        "e");
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    ASSERT_EQ(socket->Sends().back(), "EHLO testhost.example\r\n") << "an address outside ASCII needs EHLO";
    Take();
    socket->DeliverData(std::string("250-mx\r\n") + (c.offered ? "250-SMTPUTF8\r\n" : "") + "250 8BITMIME\r\n");
    if (!c.failure.empty()) {
        const auto lines = Take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "LastError 108 " + QuoteText(c.failure)), lines.end());
        EXPECT_EQ(socket->Sends().back(), "QUIT\r\n");
        for (const auto& sent : socket->Sends()) EXPECT_FALSE(sent.starts_with("MAIL")) << sent;
        return;
    }
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) socket->DeliverData(reply);
    std::string all;
    for (const auto& sent : socket->Sends()) all += sent;
    std::size_t at = 0;
    for (const auto& expected : c.sent) {
        const auto found = all.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << expected << "\nin:\n" << all;
        at = found + expected.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, International,
    ::testing::Values(Case{"Utf8LocalPartWithSmtputf8",
                           kJose,
                           "b\xC3\xB6rje@example.org",
                           true,
                           {"MAIL FROM:<" + kJose + "> SMTPUTF8\r\n", "RCPT TO:<b\xC3\xB6rje@example.org>\r\n",
                            "To: b\xC3\xB6rje@example.org\r\n", "From: " + kJose + "\r\n",
                            "Subject: Gr\xC3\xBC\xC3\x9F"
                            "e\r\n"},
                           ""},
                      Case{"Utf8LocalPartWithoutSmtputf8",
                           kJose,
                           "bob@example.org",
                           false,
                           {},
                           "Server does not accept addresses outside ASCII: " + kJose},
                      Case{"DomainAsItsALabel",
                           "alice@example.org",
                           kBuecher,
                           false,
                           {"MAIL FROM:<alice@example.org>\r\n", "RCPT TO:<anna@xn--bcher-kva.example>\r\n",
                            "To: anna@xn--bcher-kva.example\r\n", "Subject: =?UTF-8?"},
                           ""},
                      Case{"DomainAsItIsWithSmtputf8",
                           "alice@example.org",
                           kBuecher,
                           true,
                           {"MAIL FROM:<alice@example.org> SMTPUTF8\r\n", "RCPT TO:<" + kBuecher + ">\r\n"},
                           ""},
                      Case{"DomainTheHostCannotConvert",
                           "alice@example.org",
                           "x@\xE2\x98\x83.example",
                           false,
                           {},
                           "Server does not accept addresses outside ASCII: x@\xE2\x98\x83.example"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
