// QtSocket and QtHost against the socket contract table (SocketContract.h), as the Asio
// socket is; QCoreApplication runs the event loop.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include "AsciiDomains.h"
#include "SocketContract.h"
#include "TlsEndContract.h"

namespace tolvane {
namespace {

class QtHarness : public SocketHarness {
public:
    QtHarness() { Start(); }
    // The case runs as a control's call does: on the host's fiber, whose yields return to the loop.
    void Run(const std::function<void(SocketHarness&)>& scenario) {
        bool ended = false;
        host_.Enter(this, [&] {
            scenario(*this);
            ended = true;
        });
        while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Socket& Sock() override { return socket_; }
    void Yield() override { host_.Yield(); }
    std::size_t QueuedBytes() const override { return socket_.QueuedBytes(); }
    // On the case's fiber the loop turns while it is suspended, as a control's would be.
    void RunFor(std::chrono::milliseconds slice) override {
        const auto end = std::chrono::steady_clock::now() + slice;
        while (std::chrono::steady_clock::now() < end) host_.Yield();
    }

private:
    QtHost host_;
    QtSocket socket_{host_};
};

class QtContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(QtContract, Holds) {
    QtHarness harness;
    harness.Run(GetParam().run);
}

// QTimer takes an int of milliseconds; a longer reply timeout must not come due at once.
TEST(QtHostDomains, ALabelsThroughQUrl) {
    QtHost host;
    for (const auto& [domain, ascii] : testing::kAsciiDomains) EXPECT_EQ(host.AsciiDomain(domain), ascii) << domain;
}

TEST(QtHostTimer, DelayBeyondQtsLimitDoesNotFireAtOnce) {
    QtHost host;
    const auto timer = host.CreateTimer();
    bool fired = false;
    timer->Start(std::chrono::milliseconds(3'000'000'000LL), [&] { fired = true; });
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(fired);
}

INSTANTIATE_TEST_SUITE_P(Socket, QtContract, ::testing::ValuesIn(SocketContractCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// QSslSocket sends no close_notify of its own once the server's has come, and QTcpSocket
// closes its descriptor when it reads the end of the stream: the client's own Close is
// the end it can keep.
TEST(QtTlsEnd, ClientFirstClosesWithCloseNotify) {
    QtHarness harness;
    harness.Run([](SocketHarness& h) { ClosesWithCloseNotify(h, testing::PeerEnd::Waits); });
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
