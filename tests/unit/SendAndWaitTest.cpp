// One request from start to end on a private loop, against a server on 127.0.0.1: the
// result of each kind of end, the timeout while the result is unknown, and a start that
// makes no request.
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
};

TEST(SendAndWait, ReturnsTheOutcomeOfEachKindOfEnd) {
    const std::vector<Row> rows = {
        {"accepted", ServerEnd::Accept, OutcomeAccepted, 250, false, ""},
        {"refused", ServerEnd::Refuse554, OutcomeRefused, 554, false, "error 554: "},
        {"silent until the timeout", ServerEnd::Silent, OutcomeCancelled, 4, true, ""},
        {"connection refused", std::nullopt, OutcomeFailed, 10061, false, "error 10061: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<LoopbackSmtpServer> server;
        const RefusingPort refusing;
        const int port =
            row.end ? server.emplace(ServerPlan{ServerTls::None, *row.end, 100, {}}).Port() : refusing.Port();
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
        EXPECT_TRUE(result.firstError.starts_with(row.firstError)) << result.firstError;
        if (std::string(row.firstError).empty()) {
            EXPECT_EQ(result.firstError, "");
        }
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
            if (index == 3) return;
            Send(server.Port(), false)(smtp);
            smtp.KeepConnection(30);
            smtp.MessageTo(std::string("r").append(std::to_string(index)).append("@example.org"));
            smtp.SendMessage();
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

}  // namespace
}  // namespace tolvane::testing
