// Replies from 400 up, and GetDelimitedField.
#include "Transcript.h"
#include "modules/DelimitedField.h"

namespace tolvane {
namespace {

std::string Data(const std::string& reply) { return "DataReturn " + QuoteText(reply); }

// Runs a valid session up to the point where MAIL FROM has been sent.
void UpToMailFrom(ControlFixture& f) {
    f.ValidSettings();
    f.smtp->SendMessage();
    f.socket->DeliverConnected();
    f.socket->DeliverData("220 mx\r\n");
    f.socket->DeliverData("250 hi\r\n");
}

struct FixedCase {
    int code;
    std::string text;
};

class FixedText : public ControlFixture, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedText, ReportsItsTextAndQuits) {
    RunUpToData();
    const std::string reply = std::to_string(GetParam().code) + " server words\r\n";
    const std::string text = "\"" + GetParam().text + "\"";
    socket->DeliverData(reply);
    EXPECT_EQ(Take(), (Lines{"SocketState 7", Data(reply), "ControlState 2", "Status 9 " + text,
                             "LastError " + std::to_string(GetParam().code) + " " + text, "SendComplete False",
                             "Send \"QUIT\\r\\n\""}));
    EXPECT_EQ(S::Dialogue(state()), DialogueState::Quit);
}

INSTANTIATE_TEST_SUITE_P(Codes, FixedText,
                         ::testing::Values(FixedCase{450, "Requested mail action not taken: mailbox unavailable"},
                                           FixedCase{451, "Requested action aborted: error in processing"},
                                           FixedCase{452, "Requested action not taken: insufficient system storage"},
                                           FixedCase{500, "Syntax error, command unrecognized"},
                                           FixedCase{502, "Command not implemented"},
                                           FixedCase{503, "Bad sequence of commands"},
                                           FixedCase{504, "Command parameter not implemented"},
                                           FixedCase{550, "Requested action not taken: mailbox unavailable"},
                                           FixedCase{552, "Requested mail action aborted: exceeded storage allocation"},
                                           FixedCase{553, "Requested action not taken: mailbox name not allowed"},
                                           FixedCase{554, "Transaction failed"}),
                         [](const auto& info) { return std::to_string(info.param.code); });

TEST_F(ControlFixture, Reply501CarriesTheServerLineInLastError) {
    RunUpToData();
    const std::string reply = "501 5.5.4 Bad address\r\n";
    socket->DeliverData(reply);
    EXPECT_EQ(
        Take(),
        (Lines{"SocketState 7", Data(reply), "ControlState 2", "Status 9 \"Syntax error in parameters or arguments\"",
               "LastError 501 \"501 5.5.4 Bad address\\r\\n\"", "SendComplete False", "Send \"QUIT\\r\\n\""}));
}

class GenericError : public ControlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(GenericError, SendCompleteComesBeforeLastErrorSeven) {
    RunUpToData();
    const std::string reply = std::to_string(GetParam()) + " nope\r\n";
    socket->DeliverData(reply);
    EXPECT_EQ(Take(), (Lines{"SocketState 7", Data(reply), "ControlState 2", "Status 9 \"SMTP session error\"",
                             "SendComplete False", "LastError 7 \"SMTP session error\"", "Send \"QUIT\\r\\n\""}));
}

INSTANTIATE_TEST_SUITE_P(Codes, GenericError, ::testing::Values(400, 401, 449, 453, 505, 549, 555, 559));

// 421: the server is closing the channel (RFC 5321, 3.8). Reported as any other session
// error, then the control closes the connection itself without sending QUIT.
TEST_F(ControlFixture, Reply421ClosesWithoutQuit) {
    RunUpToData();
    socket->DeliverData("421 shutting down\r\n");
    EXPECT_EQ(
        Take(),
        (Lines{"SocketState 7", Data("421 shutting down\r\n"), "ControlState 2", "Status 9 \"SMTP session error\"",
               "SendComplete False", "LastError 7 \"SMTP session error\"", "ControlState 6", "Close", "ControlState 0",
               "Status 0 \"SMTP session closed\"", "PercentageSent 0", "Outcome 1 421 \"421 shutting down\\r\\n\""}));
}

TEST_F(ControlFixture, ForwardPathIsTriedAfterRcpt) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    RunSteps(
        *this, *socket, *smtp,
        {{"220 mx\r\n", {"SocketState 7", Data("220 mx\r\n"), "..."}},
         {"250 hi\r\n", {"SocketState 7", Data("250 hi\r\n"), "..."}},
         {"250 ok\r\n",
          {"SocketState 7", Data("250 ok\r\n"), "ControlState 2", "Status 4 \"RCPT TO: <bob@example.org>\"", "..."}},
         {"551 User not local; please try <bob@other.org>\r\n",
          {"SocketState 7", Data("551 User not local; please try <bob@other.org>\r\n"), "ControlState 2",
           "Status 10 \"User not local; Looking for forward path\"", "Status 3 \"RCPT TO: <bob@other.org>\"",
           "Send \"RCPT TO:<bob@other.org>\\r\\n\""}},
         {"250 ok\r\n",
          {"SocketState 7", Data("250 ok\r\n"), "ControlState 2", "Status 5 \"DATA \"", "Send \"DATA\\r\\n\""}}},
        log);
    EXPECT_EQ(S::EnvelopeTo(state()), "bob@other.org");
}

TEST_F(ControlFixture, ForwardPathAfterMailFrom) {
    UpToMailFrom(*this);
    Take();
    socket->DeliverData("551 try <x@y>\r\n");
    EXPECT_EQ(Take().back(), "Send \"RCPT TO:<x@y>\\r\\n\"");
}

TEST_F(ControlFixture, ForwardPathWithoutAngleBracketsSendsNothing) {
    UpToMailFrom(*this);
    socket->DeliverData("250 ok\r\n");
    Take();
    socket->DeliverData("551 not here\r\n");
    EXPECT_EQ(Take(), (Lines{"SocketState 7", Data("551 not here\r\n"), "ControlState 2",
                             "Status 10 \"User not local; Looking for forward path\""}));
    EXPECT_EQ(S::EnvelopeTo(state()), "");
}

TEST_F(ControlFixture, ForwardPathWithoutClosingBracketKeepsTheField) {
    UpToMailFrom(*this);
    Take();
    socket->DeliverData("551 try <x@y\r\n");
    EXPECT_EQ(Take().size(), 4u);
    EXPECT_EQ(S::EnvelopeTo(state()), "x@y\r\n");
}

// The forward path goes into a command of the control's own: one that is no mailbox (blanks,
// parameters, a line break, nothing) fails the transaction as a refusal does.
TEST_F(ControlFixture, ForwardPathThatIsNoMailboxFails) {
    for (const std::string path : {"bob@x NOTIFY=NEVER", "bob@x\rRSET", "", "bob", "a b@x"}) {
        SCOPED_TRACE(path);
        Recreate();
        UpToMailFrom(*this);
        Take();
        const std::string reply = "551 try <" + path + ">\r\n";
        socket->DeliverData(reply);
        EXPECT_EQ(Take(), (Lines{"SocketState 7", Data(reply), "ControlState 2",
                                 "Status 10 \"User not local; Looking for forward path\"", "ControlState 2",
                                 "Status 9 \"User not local\"", "LastError 551 \"User not local\"",
                                 "SendComplete False", "Send \"QUIT\\r\\n\""}));
    }
}

// One forward path per recipient: a second 551 for it fails the transaction like a
// refusing reply; the next recipient may be forwarded again.
TEST_F(ControlFixture, SecondForwardPathForTheSameRecipientFails) {
    ValidSettings();
    smtp->CarbonCopies("carol@example.org");
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const char* reply :
         {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "551 try <b1@x>\r\n", "250 ok\r\n", "551 try <c1@x>\r\n"})
        socket->DeliverData(reply);
    EXPECT_EQ(Take().back(), "Send \"RCPT TO:<c1@x>\\r\\n\"");
    socket->DeliverData("551 try <c2@x>\r\n");
    EXPECT_EQ(Take(),
              (Lines{"SocketState 7", Data("551 try <c2@x>\r\n"), "ControlState 2", "Status 9 \"User not local\"",
                     "LastError 551 \"User not local\"", "SendComplete False", "Send \"QUIT\\r\\n\""}));
}

TEST_F(ControlFixture, Reply551AfterDataEndsTheTransaction) {
    RunUpToData();
    socket->DeliverData("551 no <x@y>\r\n");
    EXPECT_EQ(Take(), (Lines{"SocketState 7", Data("551 no <x@y>\r\n"), "ControlState 2",
                             "Status 10 \"User not local; Looking for forward path\"", "Status 9 \"User not local\"",
                             "SendComplete False", "Send \"QUIT\\r\\n\""}));
}

struct FieldCase {
    std::string text;
    std::int16_t index;
    std::string expected;
};

class DelimitedField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DelimitedField, PicksTheNumberedField) {
    EXPECT_EQ(GetDelimitedField(GetParam().text, '<', GetParam().index), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, DelimitedField,
                         ::testing::Values(FieldCase{"a<b<c", 1, "a"}, FieldCase{"a<b<c", 2, "b"},
                                           FieldCase{"a<b<c", 3, "c"}, FieldCase{"a<b<c", 4, ""},
                                           FieldCase{"a<b<c", 0, "a"}, FieldCase{"abc", 2, ""}, FieldCase{"", 1, ""},
                                           FieldCase{"<x>", 2, "x>"}));

}  // namespace
}  // namespace tolvane
