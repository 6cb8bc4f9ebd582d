// ServerName as a list: which lists a request takes (and connects to first), and failover as
// transcripts: a connection that fails before the greeting, or a greeting of 421 or 554,
// sends the request on to the next server without a failure for the host; the last
// server's failure ends the request as a single server's does; a kept connection serves only
// a request whose list holds the server it was made to.
#include "Transcript.h"

namespace tolvane {
namespace {

struct ListCase {
    const char* list;
    std::int32_t port;
    Lines expected;  // after the request's first events
};

const Lines kServerInvalid = {"LastError 5 \"Servername Invalid\"", "Outcome 2 5 \"Servername Invalid\""};

Lines Connects(const std::string& target, const std::string& label) {
    return {"Connect " + target, "ControlState 1", "Status 12 \"Attempting to connect to " + label + "\""};
}

class ServerLists : public ControlFixture {};

TEST_F(ServerLists, EachListConnectsToItsFirstServerOrIsRefused) {
    const std::vector<ListCase> cases = {
        {"mx.example.org", 25, Connects("mx.example.org:25", "mx.example.org")},
        {" mx.example.org:2525 ", 25, Connects("mx.example.org:2525", " mx.example.org:2525 ")},
        {"::1", 2525, Connects("::1:2525", "::1")},
        {"[::1]:2526", 2525, Connects("::1:2526", "[::1]:2526")},
        {"[2001:db8::1]", 25, Connects("2001:db8::1:25", "[2001:db8::1]")},
        {" a.example , b.example:2526", 25, Connects("a.example:25", "a.example")},
        {"a.example:1,b.example:65535", 0, Connects("a.example:1", "a.example:1")},
        {"a.example:2525,b.example", 0, {"LastError 6 \"Serverport Invalid\"", "Outcome 2 6 \"Serverport Invalid\""}},
        {"a.example,,b.example", 25, kServerInvalid},
        {"a.example,", 25, kServerInvalid},
        {",a.example", 25, kServerInvalid},
        {"a.example, ,b.example", 25, kServerInvalid},
        {"a.example:", 25, kServerInvalid},
        {"a.example:0", 25, kServerInvalid},
        {"a.example:65536", 25, kServerInvalid},
        {"a.example:-1", 25, kServerInvalid},
        {"a.example:25x", 25, kServerInvalid},
        {"a.example:smtp", 25, kServerInvalid},
        {":25", 25, kServerInvalid},
        {"[::1", 25, kServerInvalid},
        {"[::1]2525", 25, kServerInvalid},
        {"[::1]:", 25, kServerInvalid},
        {"[]:25", 25, kServerInvalid},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.list);
        Recreate();
        ValidSettings();
        smtp->ServerName(c.list);
        smtp->ServerPort(c.port);
        Take();
        smtp->SendMessage();
        Lines expected = {"PercentageSent 0", "ControlState 0"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Take(), expected);
    }
}

// A control whose ServerName lists two servers, the second with a port of its own.
class Failover : public ControlFixture {
protected:
    void SetUp() override {
        ValidSettings();
        smtp->ServerName("a.example, b.example:2526");
        smtp->MessageText(std::string("Hi"));
    }
    // Delivers through the connection now being made, up to the message's 250; returns what
    // that raised.
    Lines Deliver() {
        socket->DeliverConnected();
        for (const char* reply : {"220 b ready\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n",
                                  "354 go\r\n", "250 queued\r\n"})
            socket->DeliverData(reply);
        return Take();
    }
    // The QUIT answered and the connection closed: the request's end.
    Lines Finish() {
        socket->DeliverData("221 bye\r\n");
        socket->DeliverClose();
        return Take();
    }
};

const Lines kToSecond = Connects("b.example:2526", "b.example:2526");

Lines Then(Lines first, const Lines& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

struct Trigger {
    const char* name;
    std::function<void(ControlFixture&)> fail;  // the first server's failure, after SendMessage
    Lines expected;                             // what it raises, up to the next connect
};

TEST_F(Failover, AConnectionThatFailsBeforeTheGreetingGoesOnToTheNextServer) {
    const auto greeted = [](const char* reply) {
        return [reply](ControlFixture& f) {
            f.socket->DeliverConnected();
            f.Take();
            f.socket->DeliverData(reply);
        };
    };
    const std::vector<Trigger> triggers = {
        {"connect refused", [](ControlFixture& f) { f.socket->DeliverError(10061, "Connection refused"); },
         Then({"Status 9 \"a.example: Connection refused\"", "Close"}, kToSecond)},
        {"name not found", [](ControlFixture& f) { f.socket->DeliverError(11001, "Host not found"); },
         Then({"Status 9 \"a.example: Host not found\"", "Close"}, kToSecond)},
        {"connect timeout", [](ControlFixture& f) { f.host.FireTimer(); },
         Then({"Status 9 \"a.example: No connection to the server within the connect timeout\"", "Close"}, kToSecond)},
        {"close before the greeting",
         [](ControlFixture& f) {
             f.socket->DeliverConnected();
             f.Take();
             f.socket->DeliverClose();
         },
         Then({"Status 9 \"a.example: Connection closed by the server\"", "Close"}, kToSecond)},
        {"a greeting that never comes, the probe answered in TLS",
         [](ControlFixture& f) {
             f.socket->DeliverConnected();
             f.host.FireTimer();
             f.Take();
             f.socket->DeliverTlsHandshake(true);
         },
         Then({"Status 9 \"a.example: " + std::string(catalogue::kExpectsTls) + "\"", "Close"}, kToSecond)},
        {"421 greeting", greeted("421 4.3.2 busy\r\n"),
         Then({"SocketState 7", DataLine("421 4.3.2 busy\r\n"), "Status 9 \"a.example: 421 4.3.2 busy\"", "Close"},
              kToSecond)},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        Recreate();
        SetUp();
        smtp->SendMessage();
        Take();
        t.fail(*this);
        EXPECT_EQ(Take(), t.expected);
        const Lines delivered = Deliver();
        EXPECT_EQ(delivered.front(), "Status 1 \"Connected to b.example:2526\"");
        EXPECT_NE(std::find(delivered.begin(), delivered.end(), "SendComplete True"), delivered.end());
        const Lines finished = Finish();
        EXPECT_NE(std::find(finished.begin(), finished.end(),
                            "Status 9 \"b.example:2526 Service closing transmission channel\""),
                  finished.end());
        EXPECT_EQ(finished.back(), "Outcome 0 250 \"250 queued\\r\\n\"");
    }
}

// RFC 5321, 3.1: after a 554 greeting the server waits for QUIT; its 221, its close or the
// reply timeout ends the connection, and the next server follows.
TEST_F(Failover, A554GreetingIsAnsweredWithQuitBeforeTheNextServer) {
    const std::vector<Trigger> ends = {
        {"221", [](ControlFixture& f) { f.socket->DeliverData("221 bye\r\n"); },
         Then({"SocketState 7", DataLine("221 bye\r\n"), "Close"}, kToSecond)},
        {"close", [](ControlFixture& f) { f.socket->DeliverClose(); }, Then({"Close"}, kToSecond)},
        {"no answer within the reply timeout", [](ControlFixture& f) { f.host.FireTimer(); },
         Then({"Close"}, kToSecond)},
    };
    for (const Trigger& end : ends) {
        SCOPED_TRACE(end.name);
        Recreate();
        SetUp();
        smtp->SendMessage();
        socket->DeliverConnected();
        Take();
        socket->DeliverData("554 5.3.2 no service here\r\n");
        EXPECT_EQ(Take(), (Lines{"SocketState 7", DataLine("554 5.3.2 no service here\r\n"),
                                 "Status 9 \"a.example: 554 5.3.2 no service here\"", "Send \"QUIT\\r\\n\""}));
        end.fail(*this);
        EXPECT_EQ(Take(), end.expected);
        Deliver();
        EXPECT_EQ(Finish().back(), "Outcome 0 250 \"250 queued\\r\\n\"");
    }
}

// No LastError or SendComplete for a server that failed over; the last one's failure is the
// request's, with the events a single server's failure raises.
TEST_F(Failover, TheLastServersFailureEndsTheRequestAsASingleServersDoes) {
    const std::vector<Trigger> lastFailures = {
        {"refused", [](ControlFixture& f) { f.socket->DeliverError(10061, "Connection refused"); }, {}},
        {"554 greeting",
         [](ControlFixture& f) {
             f.socket->DeliverConnected();
             f.socket->DeliverData("554 no service\r\n");
         },
         {}},
    };
    for (const Trigger& t : lastFailures) {
        SCOPED_TRACE(t.name);
        Recreate();
        ValidSettings();
        smtp->ServerName("b.example:2526");
        smtp->SendMessage();
        Take();
        t.fail(*this);
        const Lines alone = Take();
        ASSERT_TRUE(std::any_of(alone.begin(), alone.end(), [](const auto& l) { return l.starts_with("LastError"); }));

        Recreate();
        SetUp();
        smtp->SendMessage();
        socket->DeliverError(10061, "Connection refused");
        for (const auto& line : Take()) {
            EXPECT_FALSE(line.starts_with("LastError") || line.starts_with("SendComplete") ||
                         line.starts_with("Outcome"))
                << line;
        }
        t.fail(*this);
        EXPECT_EQ(Take(), alone);
    }
}

// Only a failure before the greeting, or a greeting of 421 or 554, moves on: a refusing
// greeting of another code, or a close once the server has greeted, ends the request.
TEST_F(Failover, LaterFailuresAndOtherRefusalsEndTheRequest) {
    const std::vector<std::pair<const char*, Lines>> cases = {
        {"550 greeting", {"550 go away\r\n"}},
        {"close after HELO", {"220 a ready\r\n", "<closed>"}},
        {"451 to MAIL FROM", {"220 a ready\r\n", "250 hello\r\n", "451 later\r\n"}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        Recreate();
        SetUp();
        smtp->SendMessage();
        socket->DeliverConnected();
        for (const auto& step : steps) step == "<closed>" ? socket->DeliverClose() : socket->DeliverData(step);
        socket->DeliverData("221 bye\r\n");
        socket->DeliverClose();
        const Lines lines = Take();
        EXPECT_EQ(socket->Connects(), 1);
        const auto starts = [&](const char* prefix) {
            return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
        };
        EXPECT_EQ(starts("LastError"), 1);
        EXPECT_EQ(starts("Outcome "), 1);
    }
}

// The certificate is checked against the server connected to, not the list.
TEST_F(Failover, TlsChecksTheServerConnectedTo) {
    smtp->SecurityMode(SecurityImplicitTls);
    smtp->SendMessage();
    socket->DeliverError(10061, "Connection refused");
    Take();
    socket->DeliverConnected();
    EXPECT_EQ(Take(), (Lines{"Status 1 \"Connected to b.example:2526\"", "SocketState 7", "ControlState 2",
                             "StartTls b.example"}));
}

// A kept connection is made to one server of the list: a request whose list holds that
// server (with its port) takes it up; any other closes it and connects afresh.
TEST_F(Failover, AKeptConnectionServesOnlyARequestForTheServerItWasMadeTo) {
    const std::vector<std::pair<const char*, std::string>> next = {
        {"a.example, b.example:2526", ""},     {"b.example:2526", ""},
        {"c.example,b.example:2526", ""},      {"a.example", "Connect a.example:25"},
        {"b.example", "Connect b.example:25"}, {"b.example:2527", "Connect b.example:2527"},
    };
    for (const auto& [list, connect] : next) {
        SCOPED_TRACE(list);
        Recreate();
        SetUp();
        smtp->KeepConnection(30);
        smtp->SendMessage();
        socket->DeliverError(10061, "Connection refused");
        const Lines kept = Deliver();
        ASSERT_EQ(kept.back(), "Outcome 0 250 \"250 queued\\r\\n\"");
        smtp->ServerName(list);
        smtp->SendMessage();
        const Lines lines = Take();
        if (connect.empty()) {
            EXPECT_EQ(lines.back(), "Send \"MAIL FROM:<alice@example.org>\\r\\n\"") << "taken up";
        } else {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Close"), lines.end());
            EXPECT_NE(std::find(lines.begin(), lines.end(), connect), lines.end());
        }
    }
}

}  // namespace
}  // namespace tolvane
