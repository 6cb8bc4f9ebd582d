// The Asio runtime over TLS (from the first byte, and after STARTTLS) against a server that
// ends a 2 MB attachment at a random point: it refuses with 554, closes or resets. The host
// also cancels or destroys the control at a random event. In the sanitizer build every
// operation that outlives what it touches is reported; SMTP_TLS_ROUNDS sets the number of
// rounds (24 by default; run it with 1000 outside the test command), SMTP_TLS_SEED their
// random choices.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Smtp.h>
#include "ControlFixture.h"
#include "LoopbackSmtpServer.h"
#include "runtime/EventLog.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackSmtpServer;
using testing::ServerEnd;
using testing::ServerPlan;
using testing::ServerTls;

constexpr std::size_t kAttachmentBytes = 2 * 1024 * 1024;

enum class HostAction { None, Cancel, Destroy };

// One control sending the attachment; the host's action comes at its `at`-th event.
class Session : public SmtpEvents {
public:
    Session(int port, ServerTls tls, const std::string& attachment, HostAction action, int at, int replyTimeout = 0)
        : action_(action), at_(at) {
        smtp_ = std::make_unique<Smtp>(*this, host_, std::make_unique<AsioSocket>(host_));
        smtp_->ServerName("127.0.0.1");
        smtp_->ServerPort(port);
        smtp_->MessageFrom("alice@example.org");
        smtp_->MessageTo("bob@example.org");
        smtp_->MessageText(std::string("see the file"));
        if (tls != ServerTls::None) {
            smtp_->SecurityMode(tls == ServerTls::Implicit ? SecurityImplicitTls : SecurityStartTls);
            smtp_->SkipCertificateCheck(true);
        }
        smtp_->ReplyTimeout(replyTimeout);
        smtp_->AttachFiles(TextArray::FromIndex1({attachment}));
        smtp_->SendMessageWithFiles();
    }

    // Runs the loop until the control is offline again (or gone), at most 20 s.
    bool Run() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!over_ && std::chrono::steady_clock::now() < deadline) io_.run_one_for(10ms);
        return over_;
    }

    int delivered = 0, refused = 0, afterDestroy = 0;

    // The last events, for the failure message.
    std::string Last() const {
        std::string text;
        for (const auto& line : last_) text += line + "\n";
        return text;
    }

    void DataReturn(const std::string& data) override { Event("DataReturn " + QuoteText(data)); }
    void PercentageSent(std::int32_t percent) override { Event("PercentageSent " + std::to_string(percent)); }
    void Status(std::int32_t number, const std::string& text) override {
        Event("Status " + std::to_string(number) + " " + QuoteText(text));
    }
    void LastError(std::int32_t number, const std::string& text) override {
        Event("LastError " + std::to_string(number) + " " + QuoteText(text));
    }
    void SendComplete(bool complete) override {
        ++(complete ? delivered : refused);
        Event(complete ? "SendComplete True" : "SendComplete False");
    }
    void SocketState(std::int16_t state) override { Event("SocketState " + std::to_string(state)); }
    void ControlState(std::int16_t state) override {
        if (state == ControlConnecting) connecting_ = true;
        if (connecting_ && state == ControlOffline) over_ = true;
        Event("ControlState " + std::to_string(state));
    }

private:
    void Event(std::string line) {
        if (destroyed_) ++afterDestroy;
        if (line != "ControlState 5" && !line.starts_with("SocketState")) last_.push_back(std::move(line));
        if (last_.size() > 30) last_.pop_front();
        if (++events_ != at_) return;
        if (action_ == HostAction::Cancel) smtp_->CancelSend();  // raises no ControlState 0
        if (action_ == HostAction::Destroy) {
            destroyed_ = true;
            smtp_.reset();
        }
        over_ = true;
    }

    asio::io_context io_;
    AsioHost host_{io_};
    std::unique_ptr<Smtp> smtp_;
    HostAction action_;
    int at_, events_ = 0;
    bool connecting_ = false, over_ = false, destroyed_ = false;
    std::deque<std::string> last_;
};

class TlsLifetime : public ::testing::Test {
protected:
    TlsLifetime() : attachment_((TestFolder() / "two-megabytes.bin").string()) {
        std::mt19937 random(7);
        std::string bytes(kAttachmentBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(attachment_, std::ios::binary) << bytes;
    }
    std::string attachment_;
};

TEST_F(TlsLifetime, ServerAndHostEndTheSendAtRandomPoints) {
    const char* setting = std::getenv("SMTP_TLS_ROUNDS");
    const char* seed = std::getenv("SMTP_TLS_SEED");
    const int rounds = setting ? std::atoi(setting) : 24;
    std::mt19937 random(seed ? static_cast<unsigned>(std::atoi(seed)) : 2026u);
    for (int round = 0; round < rounds; ++round) {
        ServerPlan plan;
        plan.tls = random() % 2 ? ServerTls::Implicit : ServerTls::StartTls;
        plan.end = static_cast<ServerEnd>(1 + random() % 3);
        plan.failAfter = random() % (kAttachmentBytes * 4 / 3);
        const auto action = static_cast<HostAction>(random() % 3);
        const int at = action == HostAction::None ? 0 : static_cast<int>(20 + random() % 400);
        SCOPED_TRACE("round " + std::to_string(round) + ": tls " + std::to_string(int(plan.tls)) + ", end " +
                     std::to_string(int(plan.end)) + " after " + std::to_string(plan.failAfter) +
                     " bytes, host action " + std::to_string(int(action)) + " at event " + std::to_string(at));
        LoopbackSmtpServer server(plan);
        Session session(server.Port(), plan.tls, attachment_, action, at);
        ASSERT_TRUE(session.Run()) << "the session did not end; last events:\n" << session.Last();
        EXPECT_EQ(session.delivered, 0);
        EXPECT_LE(session.refused, 1);
        EXPECT_EQ(session.afterDestroy, 0);
    }
}

// The whole message over either kind of TLS, accepted: the same code path ends well.
TEST_F(TlsLifetime, WholeAttachmentIsAcceptedOverEitherTls) {
    for (const ServerTls tls : {ServerTls::Implicit, ServerTls::StartTls}) {
        LoopbackSmtpServer server({tls, ServerEnd::Accept, 0, "", {}});
        Session session(server.Port(), tls, attachment_, HostAction::None, 0);
        ASSERT_TRUE(session.Run());
        EXPECT_EQ(session.delivered, 1);
        EXPECT_TRUE(server.Accepted());
        EXPECT_GT(server.DataBytes(), kAttachmentBytes);
    }
}

// The reply timeout closes a TLS connection whose server never answers the message.
TEST_F(TlsLifetime, ReplyTimeoutEndsASilentTlsSession) {
    LoopbackSmtpServer server({ServerTls::Implicit, ServerEnd::Silent, 0, "", {}});
    Session session(server.Port(), ServerTls::Implicit, attachment_, HostAction::None, 0, 1);
    ASSERT_TRUE(session.Run()) << session.Last();
    EXPECT_EQ(session.refused, 1);
    EXPECT_NE(session.Last().find("LastError 10060"), std::string::npos) << session.Last();
}

}  // namespace
}  // namespace tolvane
