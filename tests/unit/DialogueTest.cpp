// The dialogue as transcripts: reply in, events and sends out.
#include "Transcript.h"

namespace tolvane {
namespace {

const std::string kArrive = "SocketState 7";
std::string Data(const std::string& reply) { return "DataReturn " + QuoteText(reply); }

struct Scenario {
    const char* name;
    std::function<void(Smtp&, ScriptedHost&)> settings;
    std::vector<Step> steps;
};

class Dialogue : public ControlFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Dialogue, FollowsTheTranscript) {
    ValidSettings();
    GetParam().settings(*smtp, host);
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    RunSteps(*this, *socket, *smtp, GetParam().steps, log);
}

const Step kGreeting{"220 mx ready\r\n",
                     {kArrive, Data("220 mx ready\r\n"), "ControlState 2", "Status 2 \"HELO testhost\"",
                      "Send \"HELO testhost\\r\\n\""}};
const Step kHeloOk{"250 hi\r\n",
                   {kArrive, Data("250 hi\r\n"), "ControlState 2", "Status 3 \"MAIL FROM: <alice@example.org>\"",
                    "Send \"MAIL FROM: <alice@example.org>\\r\\n\""}};

Step Ok(Lines after) {
    Lines lines{kArrive, Data("250 ok\r\n")};
    lines.insert(lines.end(), after.begin(), after.end());
    return {"250 ok\r\n", lines};
}

std::string Rcpt(const std::string& address) {
    return "Status 4 \"RCPT TO: <" + address + ">\"\nSend \"RCPT TO: <" + address + ">\\r\\n\"";
}

Lines Expand(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) {
        std::size_t start = 0;
        for (std::size_t at; (at = line.find('\n', start)) != std::string::npos; start = at + 1)
            out.push_back(line.substr(start, at - start));
        out.push_back(line.substr(start));
    }
    return out;
}

const Step kDataSent = Ok(Expand({"ControlState 2", "Status 5 \"DATA \"", "Send \"DATA \\r\\n\""}));

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Dialogue,
    ::testing::Values(
        Scenario{"WorkedSessionWithOneCopy",
                 [](Smtp& s, ScriptedHost&) { s.CarbonCopies("carol@example.org"); },
                 {kGreeting, kHeloOk,
                  Ok(Expand({"ControlState 2", Rcpt("bob@example.org"), Rcpt("carol@example.org")})), kDataSent,
                  Ok({}),
                  {"354 go\r\n", {kArrive, Data("354 go\r\n"), "Status 6 \"Sending Message\"", "..."}},
                  Ok({"ControlState 6", "Status 7 \"Send Complete\"", "SendComplete True", "Send \"QUIT\\r\\n\""}),
                  {"221 bye\r\n",
                   {kArrive, Data("221 bye\r\n"), "ControlState 6",
                    "Status 9 \"mx.example.org Service closing transmission channel\""}},
                  {"<closed>",
                   {"SocketState 8", "ControlState 6", "Status 11 \"Closing Connection\"", "Close", "ControlState 0",
                    "Status 0 \"SMTP session closed\"", "PercentageSent 0"}}}},
        Scenario{"OnlyMessageTo", [](Smtp&, ScriptedHost&) {},
                 {kGreeting, kHeloOk, Ok(Expand({"ControlState 2", Rcpt("bob@example.org")})), kDataSent}},
        Scenario{"TwoFurtherRecipients", [](Smtp& s, ScriptedHost&) { s.CarbonCopies("b@x"); s.BlindCarbonCopies("c@x"); },
                 {kGreeting, kHeloOk, Ok(Expand({"ControlState 2", Rcpt("bob@example.org"), Rcpt("b@x")})),
                  Ok(Expand({"ControlState 2", Rcpt("c@x")})), kDataSent, Ok({})}},
        Scenario{"ThreeFurtherRecipients", [](Smtp& s, ScriptedHost&) { s.CarbonCopies("b@x;c@x;d@x"); },
                 {kGreeting, kHeloOk, Ok(Expand({"ControlState 2", Rcpt("bob@example.org"), Rcpt("b@x")})),
                  Ok(Expand({"ControlState 2", Rcpt("c@x")})), Ok(Expand({"ControlState 2", Rcpt("d@x")})), kDataSent,
                  Ok({}), Ok({})}},
        Scenario{"GreetingInTwoArrivals", [](Smtp&, ScriptedHost&) {},
                 {{"220-mx first line\r\n",
                   {kArrive, Data("220-mx first line\r\n"), "ControlState 2", "Status 2 \"HELO testhost\"",
                    "Send \"HELO testhost\\r\\n\""}},
                  kGreeting, kHeloOk,
                  Ok(Expand({"ControlState 2", Rcpt("bob@example.org")}))}},
        Scenario{"TwoRepliesInOneArrivalCountOnce", [](Smtp&, ScriptedHost&) {},
                 {kGreeting,
                  {"250 hi\r\n250 again\r\n",
                   {kArrive, Data("250 hi\r\n250 again\r\n"), "ControlState 2",
                    "Status 3 \"MAIL FROM: <alice@example.org>\"", "Send \"MAIL FROM: <alice@example.org>\\r\\n\""}}}},
        Scenario{"OkAsTheFirstReply", [](Smtp&, ScriptedHost&) {},
                 {Ok({"ControlState 2", "Status 3 \"MAIL FROM:<alice@example.org>\"",
                      "Send \"MAIL FROM:<alice@example.org>\\r\\n\""}),
                  Ok({})}},
        Scenario{"UserNotLocalWillForward", [](Smtp&, ScriptedHost&) {},
                 {kGreeting, kHeloOk,
                  {"251 forwarding\r\n",
                   {kArrive, Data("251 forwarding\r\n"), "ControlState 2", "Status 10 \"User not local; forwarding\""}},
                  Ok(Expand({"ControlState 2", Rcpt("bob@example.org")}))}},
        Scenario{"LeadingBlankMatchesNoBranch", [](Smtp&, ScriptedHost&) {},
                 {{" 220 mx\r\n", {kArrive, Data(" 220 mx\r\n")}}, {"\r\n", {kArrive, Data("\r\n")}}}},
        Scenario{"NoComputerNameUsesTheProductTitle",
                 [](Smtp&, ScriptedHost& h) { h.computerName = std::nullopt; },
                 {{"220 mx\r\n",
                   {kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO Tolvane SMTP Control v3.0\"",
                    "Send \"HELO Tolvane SMTP Control v3.0\\r\\n\""}}}},
        Scenario{"BlankComputerNameUsesTheProductTitle",
                 [](Smtp&, ScriptedHost& h) { h.computerName = std::string("   "); },
                 {{"220 mx\r\n",
                   {kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO Tolvane SMTP Control v3.0\"", "..."}}}},
        Scenario{"ComputerNameCutAtNul",
                 [](Smtp&, ScriptedHost& h) { h.computerName = std::string("box\0junk", 8); },
                 {{"220 mx\r\n", {kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO box\"", "..."}}}},
        Scenario{"CancelBeforeAnArrival", [](Smtp&, ScriptedHost&) {},
                 {kGreeting,
                  {"<cancel>", {"Close", "Status 0 \"SMTP session closed\""}},
                  {"250 hi\r\n", {"SocketState 0", "PercentageSent 0", "LastError 4 \"Send Canceled\""}}}}),
    [](const auto& info) { return std::string(info.param.name); });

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
              (Lines{kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO testhost\"",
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
    EXPECT_EQ(Take(), (Lines{kArrive, Data("220 mx\r\n"), "ControlState 2", "Status 2 \"HELO testhost\"", "Close",
                             "Status 0 \"SMTP session closed\""}));
}

TEST_F(ControlFixture, NextSessionGreetingReplacesMessageAsLastCommand) {
    RunUpToData();
    socket->DeliverData("354 go\r\n");
    socket->DeliverData("250 queued\r\n");
    EXPECT_EQ(S::LastCommand(state()), "MESSAGE ");
    socket->DeliverClose();
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    EXPECT_EQ(S::LastCommand(state()), "HELO ");
}

TEST_F(ControlFixture, EnvelopeCopyKeepsTheLastRecipientForTheNextRequest) {
    smtp->CarbonCopies("carol@example.org");
    RunUpToData();
    EXPECT_EQ(S::EnvelopeTo(state()), "carol@example.org");
    EXPECT_EQ(S::HeaderTo(state()), "bob@example.org");
}

}  // namespace
}  // namespace tolvane
