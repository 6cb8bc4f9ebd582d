// The dialogue on the scripted runtime: the HELO name, cancels and run-time failures.
// The lock-step transcript tables are in LockStepTest.cpp.
#include "Transcript.h"

namespace tolvane {
namespace {

const std::string kArrive = "SocketState 7";
std::string Data(const std::string& reply) { return "DataReturn " + QuoteText(reply); }

// What the HELO line carries, by the name the host set, the computer name, the host's fully
// qualified name and the local address.
struct HeloCase {
    const char* name;
    std::optional<std::string> computerName;
    std::string localAddress;
    std::string helo;
    std::optional<std::string> fullyQualified = std::nullopt;
    std::string localHostName = "";
};

class HeloName : public ControlFixture, public ::testing::WithParamInterface<HeloCase> {};

TEST_P(HeloName, IsAValidHostNameOrTheAddressLiteral) {
    ValidSettings();
    host.computerName = GetParam().computerName;
    host.fullyQualifiedName = GetParam().fullyQualified;
    smtp->LocalHostName(GetParam().localHostName);
    socket->SetLocalAddress(GetParam().localAddress);
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    socket->DeliverData("220 mx\r\n");
    const std::string line = "HELO " + GetParam().helo;
    EXPECT_EQ(Take(), (Lines{kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 " + QuoteText(line),
                             "Send " + QuoteText(line + "\r\n")}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, HeloName,
    ::testing::Values(
        HeloCase{"ValidName", "mail-1.example.org", "127.0.0.1", "mail-1.example.org"},
        HeloCase{"CutAtNul", std::string("box.example\0junk", 16), "127.0.0.1", "box.example"},
        // A bare name is refused by strict servers: the host's full name, or the literal.
        HeloCase{"BareNameUsesTheFullName", "box", "127.0.0.1", "box.example.org", "box.example.org"},
        HeloCase{"BareNameWithoutAFullName", "box", "127.0.0.1", "[127.0.0.1]"},
        HeloCase{"BareFullNameIsNoFullName", "box", "127.0.0.1", "[127.0.0.1]", "box"},
        HeloCase{"NameTheHostSet", "box", "127.0.0.1", "mail.example.net", std::nullopt, " mail.example.net "},
        HeloCase{"LiteralTheHostSet", "box", "127.0.0.1", "[192.0.2.7]", std::nullopt, "[192.0.2.7]"},
        HeloCase{"Ipv6LiteralTheHostSet", "box", "127.0.0.1", "[IPv6:2001:db8::7]", std::nullopt, "[IPv6:2001:db8::7]"},
        HeloCase{"BadNameTheHostSetIgnored", "box.example", "127.0.0.1", "box.example", std::nullopt,
                 "bad name\r\nRSET"},
        HeloCase{"BadLiteralTheHostSetIgnored", "box.example", "127.0.0.1", "box.example", std::nullopt, "[300.1.1.1]"},
        HeloCase{"NameWithBlank", "my box", "127.0.0.1", "[127.0.0.1]"},
        HeloCase{"Blank", "   ", "127.0.0.1", "[127.0.0.1]"}, HeloCase{"NoNameIPv6", std::nullopt, "::1", "[IPv6:::1]"},
        HeloCase{"Underscore", "my_box", "10.0.0.7", "[10.0.0.7]"},
        HeloCase{"NoNameNoAddress", std::nullopt, "", "Tolvane SMTP Control v3.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, CancelBeforeAnArrivalReportsTheCancel) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    smtp->CancelSend();
    Take();
    socket->DeliverData("250 hi\r\n");
    EXPECT_EQ(Take(), (Lines{"SocketState 0", "PercentageSent 0", "LastError 4 \"Send Canceled\""}));
}

TEST_F(ControlFixture, CancelledArrivalLeavesTheDataUntaken) {
    RunUpToData();
    smtp->CancelSend();
    socket->DeliverData("354 go\r\n");
    EXPECT_EQ(socket->Unread(), "354 go\r\n");
}

TEST_F(ControlFixture, RunTimeFailureIsReportedByTheCommonTail) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    socket->FailSendsFrom(1);
    socket->DeliverData("220 mx\r\n");
    EXPECT_EQ(Take(),
              (Lines{kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO testhost.example\"",
                     "Status 9 \"Wrong protocol or connection state for the requested transaction or request\"",
                     "LastError 40006 \"Wrong protocol or connection state for the requested transaction or request\"",
                     "SendComplete False"}));
}

TEST_F(ControlFixture, RunTimeFailureUnderCancelIsSilent) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    onEvent = [this](const std::string& event) {
        if (event.starts_with("Status 2 ")) smtp->CancelSend();
    };
    socket->FailSendsFrom(1);
    Take();
    socket->DeliverData("220 mx\r\n");
    EXPECT_EQ(Take(), (Lines{kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO testhost.example\"",
                             "Close", "Status 0 \"SMTP session closed\"", "Outcome 3 4 \"Send Canceled\""}));
}

// A second request starts afresh at the greeting; the envelope copy of MessageTo still
// holds the last recipient announced, while the To line shows MessageTo as set.
TEST_F(ControlFixture, NextRequestStartsAtTheGreetingWithTheLastRecipientFirst) {
    smtp->CarbonCopies("carol@example.org");
    RunUpToData();
    socket->DeliverData("354 go\r\n");
    socket->DeliverData("250 queued\r\n");
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    socket->DeliverData("220 mx\r\n");
    EXPECT_EQ(Take().back(), "Send \"HELO testhost.example\\r\\n\"");
    for (const char* reply : {"250 hi\r\n", "250 ok\r\n"}) socket->DeliverData(reply);
    EXPECT_EQ(socket->Sends().back(), "RCPT TO:<carol@example.org>\r\n");
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) socket->DeliverData(reply);
    const auto& sends = socket->Sends();
    EXPECT_NE(
        std::find_if(sends.begin(), sends.end(),
                     [](const std::string& s) { return s.find("\r\nTo: bob@example.org\r\n") != std::string::npos; }),
        sends.end());
}

}  // namespace
}  // namespace tolvane
