// KeepConnection as transcripts: a message ends without QUIT and with the request's Outcome;
// the next request to the same server takes the connection up (RSET after a failure), with
// the events of a fresh send minus the connect and greeting; a kept connection the server
// closed is replaced once without a failure; the idle time and CloseConnection end it with
// QUIT; a request for another server closes it and connects afresh.
#include "Transcript.h"

namespace tolvane {
namespace {

class KeepConnection : public ControlFixture {
protected:
    void SetUp() override {
        ValidSettings();
        smtp->KeepConnection(30);
        smtp->MessageText(std::string("Hi"));
    }
    // A first message over a new connection, up to the 354.
    void FirstUpToData() {
        smtp->SendMessage();
        socket->DeliverConnected();
        for (const char* reply :
             {"220 mx ready\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n"})
            socket->DeliverData(reply);
        Take();
    }
    bool Sent(const std::string& command) const {
        for (const auto& s : socket->Sends())
            if (s == command) return true;
        return false;
    }
};

const Lines kAcceptedAndKept = {"SocketState 7",
                                DataLine("250 queued as 1\r\n"),
                                "Status 7 \"Send Complete\"",
                                "SendComplete True",
                                "ControlState 7",
                                "PercentageSent 0",
                                "Outcome 0 250 \"250 queued as 1\\r\\n\""};
const Lines kTakenUp = {"PercentageSent 0", "ControlState 0", "ControlState 2",
                        "Status 3 \"MAIL FROM: <alice@example.org>\"", "Send \"MAIL FROM:<alice@example.org>\\r\\n\""};

TEST_F(KeepConnection, SecondMessageTakesTheConnectionUp) {
    FirstUpToData();
    socket->DeliverData("250 queued as 1\r\n");
    EXPECT_EQ(Take(), kAcceptedAndKept);
    EXPECT_FALSE(Sent("QUIT\r\n"));
    EXPECT_EQ(host.TimerMs(ScriptedHost::kIdleTimer), 30000) << "the idle time runs";

    smtp->SendMessage();
    EXPECT_EQ(Take(), kTakenUp) << "no connect, no greeting, no HELO";
    EXPECT_EQ(host.TimerMs(ScriptedHost::kIdleTimer), -1) << "the idle time stops";
    RunSteps(*this, *socket, *smtp,
             {ReplyStep("250 sender ok\r\n", {"ControlState 2", "Status 4 \"RCPT TO: <bob@example.org>\"",
                                              "Send \"RCPT TO:<bob@example.org>\\r\\n\""}),
              ReplyStep("250 rcpt ok\r\n", {"ControlState 2", "Status 5 \"DATA \"", "Send \"DATA\\r\\n\""}),
              ReplyStep("354 go\r\n", {"Status 6 \"Sending Message\"", "..."}),
              ReplyStep("250 queued as 2\r\n", {"Status 7 \"Send Complete\"", "SendComplete True", "ControlState 7",
                                                "PercentageSent 0", "Outcome 0 250 \"250 queued as 2\\r\\n\""})},
             log);
}

TEST_F(KeepConnection, AfterAFailedTransactionRsetComesFirst) {
    FirstUpToData();
    socket->DeliverData("554 5.7.1 rejected\r\n");
    const auto failed = Take();
    EXPECT_EQ(failed.back(), "Outcome 1 554 \"554 5.7.1 rejected\\r\\n\"");
    EXPECT_NE(std::find(failed.begin(), failed.end(), "ControlState 7"), failed.end());
    EXPECT_FALSE(Sent("QUIT\r\n"));

    smtp->SendMessage();
    EXPECT_EQ(Take(), (Lines{"PercentageSent 0", "ControlState 0", "ControlState 2", "Send \"RSET\\r\\n\""}));
    RunSteps(*this, *socket, *smtp,
             {ReplyStep("250 reset\r\n", {"ControlState 2", "Status 3 \"MAIL FROM: <alice@example.org>\"",
                                          "Send \"MAIL FROM:<alice@example.org>\\r\\n\""})},
             log);
}

TEST_F(KeepConnection, AKeptConnectionTheServerClosedIsReplacedOnce) {
    const std::vector<std::pair<const char*, std::function<void(ScriptedSocket&)>>> ends = {
        {"closed", [](ScriptedSocket& s) { s.DeliverClose(); }},
        {"reset", [](ScriptedSocket& s) { s.DeliverError(10054, "Connection reset by peer"); }},
        {"421", [](ScriptedSocket& s) { s.DeliverData("421 closing\r\n"); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        Recreate();
        SetUp();
        FirstUpToData();
        socket->DeliverData("250 queued as 1\r\n");
        smtp->SendMessage();
        Take();
        end(*socket);  // before any answer: the server had closed it
        const auto replaced = Take();
        ASSERT_GE(replaced.size(), 4u);
        EXPECT_EQ(Lines(replaced.end() - 4, replaced.end()),
                  (Lines{"Close", "Connect mx.example.org:25", "ControlState 1",
                         "Status 12 \"Attempting to connect to mx.example.org\""}));
        socket->DeliverConnected();
        for (const char* reply :
             {"220 mx ready\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n"})
            socket->DeliverData(reply);
        socket->DeliverData("250 queued as 2\r\n");
        const auto lines = Take();
        EXPECT_EQ(lines.back(), "Outcome 0 250 \"250 queued as 2\\r\\n\"");
        for (const auto& line : replaced) EXPECT_FALSE(line.starts_with("LastError")) << line;
        for (const auto& line : lines) EXPECT_FALSE(line.starts_with("LastError")) << line;
    }
}

TEST_F(KeepConnection, IdleConnectionClosedByTheServerRaisesNoOutcome) {
    FirstUpToData();
    socket->DeliverData("250 queued as 1\r\n");
    Take();
    socket->DeliverClose();
    const auto closing = Take();
    for (const auto& line : closing) EXPECT_FALSE(line.starts_with("Outcome")) << line;
    EXPECT_EQ(closing.back(), "PercentageSent 0");
    smtp->SendMessage();
    const auto fresh = Take();
    EXPECT_NE(std::find(fresh.begin(), fresh.end(), "Connect mx.example.org:25"), fresh.end());
}

TEST_F(KeepConnection, IdleTimeAndCloseConnectionEndItWithQuit) {
    for (const bool timer : {true, false}) {
        SCOPED_TRACE(timer ? "the idle time" : "CloseConnection");
        Recreate();
        SetUp();
        FirstUpToData();
        socket->DeliverData("250 queued as 1\r\n");
        Take();
        if (timer)
            host.FireTimer(ScriptedHost::kIdleTimer);
        else
            smtp->CloseConnection();
        EXPECT_EQ(Take(), (Lines{"ControlState 6", "Send \"QUIT\\r\\n\""}));
        socket->DeliverData("221 bye\r\n");
        const auto closing = Take();
        for (const auto& line : closing) EXPECT_FALSE(line.starts_with("Outcome")) << line;
    }
}

TEST_F(KeepConnection, CloseConnectionDuringAMessageQuitsAfterIt) {
    FirstUpToData();
    smtp->CloseConnection();
    socket->DeliverData("250 queued as 1\r\n");
    const auto lines = Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Send \"QUIT\\r\\n\""), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "ControlState 7"), lines.end());
}

TEST_F(KeepConnection, AnotherServerClosesTheKeptConnectionAndConnectsAfresh) {
    FirstUpToData();
    socket->DeliverData("250 queued as 1\r\n");
    Take();
    smtp->ServerName("other.example.org");
    smtp->SendMessage();
    const auto lines = Take();
    EXPECT_EQ(lines.front(), "PercentageSent 0");
    const auto close = std::find(lines.begin(), lines.end(), "Close");
    const auto connect = std::find(lines.begin(), lines.end(), "Connect other.example.org:25");
    EXPECT_TRUE(close != lines.end() && connect != lines.end() && close < connect);
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Outcome")) << line;
}

// The kept connection knows whether the credentials changed without keeping them in clear.
TEST_F(KeepConnection, ChangedCredentialsConnectAfreshTheSameOnesKeepTheConnection) {
    struct Row {
        const char* name;
        void (SmtpControl::*set)(const std::string&);
        const char* first;
        const char* second;
        bool fresh;
    };
    const Row rows[] = {{"same password", &SmtpControl::Password, "secret", "secret", false},
                        {"new password", &SmtpControl::Password, "secret", "secret2", true},
                        {"same token", &SmtpControl::AccessToken, "ya29.a", "ya29.a", false},
                        {"new token", &SmtpControl::AccessToken, "ya29.a", "ya29.b", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recreate();
        SetUp();
        ((*smtp).*row.set)(row.first);
        FirstUpToData();
        socket->DeliverData("250 queued as 1\r\n");
        Take();
        ((*smtp).*row.set)(row.second);
        smtp->SendMessage();
        const auto lines = Take();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Connect mx.example.org:25") != lines.end(), row.fresh);
        if (!row.fresh) {
            EXPECT_EQ(lines, kTakenUp);
        }
    }
}

}  // namespace
}  // namespace tolvane
