// One request from start to end on a private loop, against a server on 127.0.0.1: the
// result of each kind of end, the timeout while the result is unknown, a start that makes
// no request, the retries of transient failures, and a series' spacing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/SendAndWait.h>
#include "LoopbackSmtpServer.h"
#include "runtime/EventLog.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

std::function<void(Smtp&)> Send(int port, bool send = true) {
    return [port, send](Smtp& smtp) {
        smtp.ServerName("127.0.0.1");
        smtp.ServerPort(port);
        smtp.MessageFrom("a@example.org");
        smtp.MessageTo("b@example.org");
        smtp.MessageText(std::string(4096, 'x'));
        if (send) smtp.SendMessage();
    };
}

// Message `index` of a series on one kept connection, to r<index>@example.org.
void SendKept(Smtp& smtp, int port, std::size_t index) {
    Send(port, false)(smtp);
    smtp.KeepConnection(30);
    smtp.MessageTo(std::string("r").append(std::to_string(index)).append("@example.org"));
    smtp.SendMessage();
}

// A loopback port held bound and not listening, so that connecting to it is refused.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_, port_ = 0;
};

struct Row {
    const char* name;
    std::optional<ServerEnd> end;  // none: no server (the port refuses)
    std::int32_t outcome, number;
    bool timedOut;
    const char* firstError;
    const char* text;  // without the reply's CR LF
};

TEST(SendAndWait, ReturnsTheOutcomeOfEachKindOfEnd) {
    const std::vector<Row> rows = {
        {"accepted", ServerEnd::Accept, OutcomeAccepted, 250, false, "", "250 queued"},
        {"refused", ServerEnd::Refuse554, OutcomeRefused, 554, false, "error 554: Transaction failed", "554 no"},
        {"silent until the timeout", ServerEnd::Silent, OutcomeCancelled, 4, true, "", "Send Canceled"},
        {"connection refused", std::nullopt, OutcomeFailed, 10061, false, "error 10061: Connection refused",
         "Connection refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<LoopbackSmtpServer> server;
        const RefusingPort refusing;
        const int port =
            row.end ? server.emplace(ServerPlan{ServerTls::None, *row.end, 100, {}, {}}).Port() : refusing.Port();
        std::vector<std::string> lines;
        EventLog log([&](const std::string& line) { lines.push_back(line); });
        SendOptions options;
        options.timeout = 1500ms;
        options.events = &log;
        const SendResult result = SendAndWait(Send(port), options);
        EXPECT_EQ(result.outcome, row.outcome) << result.text;
        EXPECT_EQ(result.number, row.number) << result.text;
        EXPECT_EQ(result.timedOut, row.timedOut);
        EXPECT_EQ(result.Accepted(), row.outcome == OutcomeAccepted);
        EXPECT_EQ(result.firstError, row.firstError);
        EXPECT_EQ(result.text, row.text);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("Outcome ")) << lines.back();
    }
}

TEST(SendAndWait, RefusedRequestEndsAtOnceAndNoRequestIsSaidSo) {
    const SendResult refused = SendAndWait([](Smtp& smtp) { smtp.SendMessage(); });
    EXPECT_EQ(refused.outcome, OutcomeFailed);
    EXPECT_EQ(refused.number, 1);
    EXPECT_EQ(refused.text, "Sender Address Invalid");
    EXPECT_EQ(refused.firstError, "error 1: Sender Address Invalid");

    const SendResult none = SendAndWait(Send(1, false));
    EXPECT_EQ(none.outcome, OutcomeFailed);
    EXPECT_EQ(none.text, "no send request was made");
}

// A series on a kept connection: every message over the server's one connection, one result
// each in order, and QUIT after the last. Without KeepConnection the second message would
// need a second connection, which this server never accepts.
TEST(SendAndWait, SeriesSharesOneKeptConnectionAndQuitsAfterTheLast) {
    LoopbackSmtpServer server(ServerPlan{});
    std::vector<std::size_t> indexes;
    std::vector<std::string> lines;
    EventLog log([&](const std::string& line) { lines.push_back(line); });
    SendOptions options;
    options.timeout = 5s;
    options.events = &log;
    SendEachAndWait(
        [&](Smtp& smtp, std::size_t index) {
            if (index != 3) SendKept(smtp, server.Port(), index);
        },
        [&](std::size_t index, const SendResult& result) {
            EXPECT_TRUE(result.Accepted()) << index << ": " << result.text;
            indexes.push_back(index);
        },
        options);
    EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(server.Messages(), 3);
    EXPECT_TRUE(server.SawQuit());
    const auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_EQ(count("Status 1 "), 1) << "one connect";
    EXPECT_EQ(count("Outcome "), 3);
    const auto lastOutcome =
        std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.starts_with("Outcome "); });
    EXPECT_NE(std::find(lines.rbegin(), lastOutcome, "Status 0 \"SMTP session closed\""), lastOutcome)
        << "closed after the last message";
}

// Made ahead, each request's result is given at its Outcome, before the next one's events,
// which come as in a series made one after another; all over one connection.
TEST(SendAndWait, SeriesMadeAheadGivesEachResultAtItsOutcome) {
    LoopbackSmtpServer server(ServerPlan{});
    std::vector<std::string> lines;
    EventLog log([&](const std::string& line) {
        if (line.starts_with("Outcome ") || line.starts_with("Status 3 ") || line.starts_with("Status 4 "))
            lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));  // the first two words
    });
    SendOptions options;
    options.timeout = 5s;
    options.events = &log;
    options.count = 3;
    options.ahead = true;
    SendEachAndWait([&](Smtp& smtp, std::size_t index) { SendKept(smtp, server.Port(), index); },
                    [&](std::size_t index, const SendResult& result) {
                        EXPECT_TRUE(result.Accepted()) << index << ": " << result.text;
                        lines.push_back("result " + std::to_string(index));
                    },
                    options);
    const std::vector<std::string> each = {"Status 3", "Status 4", "Outcome 0"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), each.begin(), each.end());
        expected.push_back("result " + std::to_string(i));
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(server.Messages(), 3);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(server.SawQuit());
}

ServerPlan Ends(ServerEnd first, std::vector<ServerEnd> then) {
    return ServerPlan{ServerTls::None, first, 100, {}, std::move(then)};
}

struct RetryRow {
    const char* name;
    std::optional<ServerPlan> plan;  // none: the port refuses
    int retries;
    std::int32_t outcome, number;
    int attempts, messages, connections;
};

// A transient failure is tried again after waits that double (with at most a tenth more);
// a message the server accepted is never sent twice, even when the connection is then reset
// instead of an answer to QUIT (a LastError after the acceptance); a 5xx refusal is final.
TEST(SendAndWait, RetriesTransientFailuresOnly) {
    using enum ServerEnd;
    const std::vector<RetryRow> rows = {
        {"451, then accepted", Ends(Defer451, {Accept}), 2, OutcomeAccepted, 250, 2, 1, 2},
        {"accepted, then reset instead of an answer to QUIT", Ends(AcceptThenReset, {Accept}), 2, OutcomeAccepted, 250,
         1, 1, 1},
        {"closed during the data, then accepted", Ends(Close, {Accept}), 1, OutcomeAccepted, 250, 2, 1, 2},
        {"554 is final", Ends(Refuse554, {Accept}), 2, OutcomeRefused, 554, 1, 0, 1},
        {"451 each time: the retries run out", Ends(Defer451, {Defer451, Defer451, Accept}), 2, OutcomeRefused, 451, 3,
         0, 3},
        {"without retries, 451 is the result", Ends(Defer451, {Accept}), 0, OutcomeRefused, 451, 1, 0, 1},
        {"the connection refused each time", std::nullopt, 2, OutcomeFailed, 10061, 3, 0, 0},
    };
    for (const RetryRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<LoopbackSmtpServer> server;
        const RefusingPort refusing;
        const int port = row.plan ? server.emplace(*row.plan).Port() : refusing.Port();
        std::vector<std::pair<int, std::chrono::milliseconds>> retries;
        SendOptions options;
        options.timeout = 10s;
        options.retries = row.retries;
        options.retryWait = 50ms;
        options.retrying = [&](int attempt, std::chrono::milliseconds wait, const SendResult& failed) {
            EXPECT_NE(failed.outcome, OutcomeAccepted);
            retries.emplace_back(attempt, wait);
        };
        const SendResult result = SendAndWait(Send(port), options);
        EXPECT_EQ(result.outcome, row.outcome) << result.text;
        EXPECT_EQ(result.number, row.number) << result.text;
        EXPECT_EQ(result.attempts, row.attempts);
        ASSERT_EQ(retries.size(), static_cast<std::size_t>(row.attempts - 1));
        for (std::size_t i = 0; i < retries.size(); ++i) {
            EXPECT_EQ(retries[i].first, static_cast<int>(i) + 2);
            const auto least = 50ms * (1 << i);
            EXPECT_GE(retries[i].second, least);
            EXPECT_LE(retries[i].second, least + least / 10);
        }
        if (server) {
            EXPECT_EQ(server->Messages(), row.messages);
            EXPECT_EQ(server->Connections(), row.connections);
        }
    }
}

// A retry whose wait would end after the timeout is not made: the last failure is the result.
TEST(SendAndWait, RetriesStayWithinTheTimeout) {
    const RefusingPort refusing;
    SendOptions options;
    options.timeout = 1000ms;
    options.retries = 5;
    options.retryWait = 400ms;
    const auto started = std::chrono::steady_clock::now();
    const SendResult result = SendAndWait(Send(refusing.Port()), options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    EXPECT_EQ(result.attempts, 2) << "400 ms, then 800 ms more would pass the timeout";
    EXPECT_EQ(result.number, 10061);
    EXPECT_FALSE(result.timedOut);
}

// A series retries the one request that failed, then goes on with the next.
TEST(SendAndWait, SeriesRetriesTheFailedRequestThenGoesOn) {
    LoopbackSmtpServer server(Ends(ServerEnd::Accept, {ServerEnd::Defer451, ServerEnd::Accept, ServerEnd::Accept}));
    std::vector<std::pair<std::size_t, int>> attempts;
    SendOptions options;
    options.timeout = 10s;
    options.retries = 1;
    options.retryWait = 50ms;
    SendEachAndWait(
        [&](Smtp& smtp, std::size_t index) {
            if (index < 3) Send(server.Port())(smtp);
        },
        [&](std::size_t index, const SendResult& result) {
            EXPECT_TRUE(result.Accepted()) << index << ": " << result.text;
            attempts.emplace_back(index, result.attempts);
        },
        options);
    EXPECT_EQ(attempts, (std::vector<std::pair<std::size_t, int>>{{0, 1}, {1, 2}, {2, 1}}));
    EXPECT_EQ(server.Messages(), 3);
    EXPECT_EQ(server.Connections(), 4);
}

// The spacing between the starts of a series runs the loop: a kept connection serves every
// message when its idle time outlasts the spacing, and when it does not, the idle time ends
// it cleanly during the wait and the next message connects afresh.
TEST(SendAndWait, SpacingKeepsTheKeptConnectionsIdleTime) {
    struct Case {
        const char* name;
        std::chrono::milliseconds spacing;
        std::int32_t keepSeconds;
        std::size_t messages;
        int connections;
    };
    for (const Case& c : {Case{"idle time longer", 300ms, 30, 3, 1}, Case{"idle time shorter", 1500ms, 1, 2, 2}}) {
        SCOPED_TRACE(c.name);
        LoopbackSmtpServer server(Ends(ServerEnd::Accept, {ServerEnd::Accept}));
        std::vector<std::string> lines;
        EventLog log([&](const std::string& line) { lines.push_back(line); });
        SendOptions options;
        options.timeout = 10s;
        options.spacing = c.spacing;
        options.count = c.messages;
        options.events = &log;
        std::size_t accepted = 0;
        const auto started = std::chrono::steady_clock::now();
        SendEachAndWait(
            [&](Smtp& smtp, std::size_t index) {
                EXPECT_LT(index, c.messages) << "the count ends the series";
                Send(server.Port(), false)(smtp);
                smtp.KeepConnection(c.keepSeconds);
                smtp.SendMessage();
            },
            [&](std::size_t, const SendResult& result) { accepted += result.Accepted() ? 1 : 0; }, options);
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.spacing * static_cast<int>(c.messages - 1));
        EXPECT_EQ(accepted, c.messages);
        EXPECT_EQ(server.Messages(), static_cast<int>(c.messages));
        EXPECT_EQ(server.Connections(), c.connections);
        EXPECT_TRUE(server.SawQuit());
        for (const auto& line : lines) EXPECT_FALSE(line.starts_with("LastError")) << line;
    }
}

}  // namespace
}  // namespace tolvane::testing
