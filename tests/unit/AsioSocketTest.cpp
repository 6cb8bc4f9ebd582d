// AsioSocket and AsioHost against listeners on 127.0.0.1. Every wait is bounded.
#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <thread>

#include <unistd.h>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "control/Constants.h"
#include "control/RuntimeFailure.h"
#include "control/Smtp.h"
#include "runtime/asio/AsioSocket.h"
#include "runtime/asio/SocketErrors.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

struct Recorder : SocketEvents {
    void OnConnected() override { events.push_back("connected"); }
    void OnDataArrival(std::int32_t) override { events.push_back("data"); }
    void OnClose() override { events.push_back("close"); }
    void OnError(std::int16_t number, const std::string&) override {
        error = number;
        events.push_back("error");
    }
    void OnSendProgress(std::int32_t, std::int32_t) override { ++progress; }
    void OnSendComplete() override { events.push_back("complete"); }
    std::vector<std::string> events;
    std::int16_t error = 0;
    int progress = 0;
};

class AsioSocketTest : public ::testing::Test {
protected:
    AsioSocketTest() : host(io), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), server(io) {
        socket.SetEvents(&recorder);
    }

    template <class Done>
    bool RunUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        return done();
    }

    bool Saw(const std::string& event) const {
        return std::find(recorder.events.begin(), recorder.events.end(), event) != recorder.events.end();
    }

    void ConnectAndAccept() {
        bool accepted = false;
        acceptor.async_accept(server, [&](const std::error_code& error) { accepted = !error; });
        socket.RemoteHost("127.0.0.1");
        socket.RemotePort(acceptor.local_endpoint().port());
        socket.Connect();
        ASSERT_TRUE(RunUntil([&] { return accepted && Saw("connected"); }));
    }

    std::string ServerReads(std::size_t bytes) {
        std::string got(bytes, '\0');
        bool done = false;
        asio::async_read(server, asio::buffer(got), [&](const std::error_code&, std::size_t) { done = true; });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return got;
    }

    asio::io_context io;
    AsioHost host;
    tcp::acceptor acceptor;
    tcp::socket server;
    Recorder recorder;
    AsioSocket socket{host};
};

TEST_F(AsioSocketTest, ConnectsThroughTheResolvingStates) {
    bool accepted = false;
    acceptor.async_accept(server, [&](const std::error_code& error) { accepted = !error; });
    socket.RemoteHost("127.0.0.1");
    socket.RemotePort(acceptor.local_endpoint().port());
    EXPECT_EQ(socket.State(), sckClosed);
    socket.Connect();
    EXPECT_EQ(socket.State(), sckResolvingHost);
    ASSERT_TRUE(RunUntil([&] { return Saw("connected"); }));
    EXPECT_EQ(socket.State(), sckConnected);
    EXPECT_THROW(socket.Connect(), RuntimeFailure);
    EXPECT_THROW(socket.RemotePort(25), RuntimeFailure);
}

TEST_F(AsioSocketTest, ManySmallSendsArriveInOrderInFewWrites) {
    ConnectAndAccept();
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        expected += line;
        socket.SendData(line);
        if (i % 2 == 0) host.Yield();  // as the encoders do between lines
    }
    EXPECT_EQ(ServerReads(expected.size()), expected);
    ASSERT_TRUE(RunUntil([&] { return Saw("complete"); }));
    EXPECT_LT(socket.Writes(), 20u) << "bytes: " << expected.size();
    EXPECT_GE(recorder.progress, 1);
}

// A short text whose flush came due inside a yield still goes out once the loop is back
// at the top level.
TEST_F(AsioSocketTest, ShortSendFollowedByYieldIsWrittenAtTopLevel) {
    ConnectAndAccept();
    socket.SendData("QUIT\r\n");
    std::this_thread::sleep_for(1ms);  // so the yield polls the loop
    host.Yield();
    EXPECT_EQ(ServerReads(6), "QUIT\r\n");
}

TEST_F(AsioSocketTest, DataThenPeerCloseInThatOrder) {
    ConnectAndAccept();
    asio::write(server, asio::buffer(std::string("220 mx ready\r\n")));
    server.close();
    ASSERT_TRUE(RunUntil([&] { return Saw("close"); }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected", "data", "close"}));
    std::string data;
    socket.GetData(data);
    EXPECT_EQ(data, "220 mx ready\r\n");
    EXPECT_EQ(socket.State(), sckClosing);
    socket.Close();
    EXPECT_EQ(socket.State(), sckClosed);
}

// Each read is handed over as it came, with no framing of its own: the bytes, in order,
// and the close after the last of them.
TEST_F(AsioSocketTest, ArrivalsCarryTheBytesAsTheyCame) {
    std::string arrived;
    struct Taker : Recorder {
        AsioSocket* socket = nullptr;
        std::string* arrived = nullptr;
        void OnDataArrival(std::int32_t) override {
            std::string data;
            socket->GetData(data);
            *arrived += data;
            events.push_back("data");
        }
    } taker;
    taker.socket = &socket;
    taker.arrived = &arrived;
    socket.SetEvents(&taker);
    bool accepted = false;
    acceptor.async_accept(server, [&](const std::error_code& error) { accepted = !error; });
    socket.RemoteHost("127.0.0.1");
    socket.RemotePort(acceptor.local_endpoint().port());
    socket.Connect();
    ASSERT_TRUE(RunUntil([&] { return accepted && socket.State() == sckConnected; }));

    asio::write(server, asio::buffer(std::string("250 a\r\n354 b\r\n25")));
    ASSERT_TRUE(RunUntil([&] { return arrived.size() == 16; }));
    asio::write(server, asio::buffer(std::string("0 split\r\nno line end")));
    server.close();
    ASSERT_TRUE(RunUntil([&] { return std::count(taker.events.begin(), taker.events.end(), "close") == 1; }));
    EXPECT_EQ(arrived, "250 a\r\n354 b\r\n250 split\r\nno line end");
    EXPECT_EQ(taker.events.back(), "close");
}

TEST_F(AsioSocketTest, RefusedPortReports10061) {
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    socket.RemoteHost("127.0.0.1");
    socket.RemotePort(port);
    socket.Connect();
    ASSERT_TRUE(RunUntil([&] { return Saw("error"); }));
    EXPECT_EQ(recorder.error, sckConnectionRefused);
    EXPECT_EQ(socket.State(), sckError);
}

TEST_F(AsioSocketTest, UnresolvableNameReportsHostNotFound) {
    socket.RemoteHost("no-such-host.invalid");
    socket.RemotePort(25);
    socket.Connect();
    ASSERT_TRUE(RunUntil([&] { return Saw("error"); }, 30000ms));
    EXPECT_TRUE(recorder.error == sckHostNotFound || recorder.error == sckHostNotFoundTryAgain ||
                recorder.error == sckNoData)
        << recorder.error;
}

TEST_F(AsioSocketTest, NothingIsReportedAfterClose) {
    ConnectAndAccept();
    asio::write(server, asio::buffer(std::string("220 late\r\n")));
    socket.SendData("HELO x\r\n");
    socket.Close();
    server.close();
    io.run_for(200ms);  // proving an absence: run the loop for a bounded while
    EXPECT_EQ(recorder.events, std::vector<std::string>{"connected"});
}

TEST_F(AsioSocketTest, SendingWhileClosedFailsWithBadState) {
    try {
        socket.SendData("x");
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.Number(), sckBadState);
    }
}

TEST_F(AsioSocketTest, PortOutOfRangeIsRefused) {
    EXPECT_THROW(socket.RemotePort(-25), RuntimeFailure);
    EXPECT_THROW(socket.RemotePort(70000), RuntimeFailure);
}

// A reader slower than the sender: without the yield's pressure loop the queue would grow
// to nearly the whole 32 MiB; with it the queue reaches the mark and stays near it.
TEST_F(AsioSocketTest, YieldHoldsTheQueueNearTheHighWaterMarkAgainstASlowReader) {
    ConnectAndAccept();
    std::size_t received = 0, peak = 0;
    std::vector<char> sink(64 * 1024);
    asio::steady_timer pace(io);
    std::function<void()> slowRead = [&] {
        pace.expires_after(1ms);
        pace.async_wait([&](const std::error_code&) {
            server.async_read_some(asio::buffer(sink), [&](const std::error_code& error, std::size_t n) {
                received += n;
                if (!error) slowRead();
            });
        });
    };
    slowRead();
    const std::string chunk(16 * 1024, 'x');
    const int chunks = 2000;  // 32 MiB
    for (int i = 0; i < chunks; ++i) {
        socket.SendData(chunk);
        host.Yield();
        peak = std::max(peak, socket.QueuedBytes());
    }
    ASSERT_TRUE(RunUntil([&] { return received == chunk.size() * chunks; }, 60000ms));
    EXPECT_LE(peak, AsioSocket::kHighWaterBytes + chunk.size());
    EXPECT_GE(peak, AsioSocket::kHighWaterBytes - chunk.size()) << "the reader never fell behind";
}

// A large text goes out in writes of bounded size, so progress comes in steps a host's
// progress bar can show.
TEST_F(AsioSocketTest, LargeSendReportsProgressAtLeastEveryBatch) {
    std::vector<std::int32_t> sent;
    struct Progress : Recorder {
        std::vector<std::int32_t>* sent = nullptr;
        void OnSendProgress(std::int32_t bytes, std::int32_t) override { sent->push_back(bytes); }
    } progress;
    progress.sent = &sent;
    socket.SetEvents(&progress);
    bool accepted = false;
    acceptor.async_accept(server, [&](const std::error_code& error) { accepted = !error; });
    socket.RemoteHost("127.0.0.1");
    socket.RemotePort(acceptor.local_endpoint().port());
    socket.Connect();
    ASSERT_TRUE(RunUntil([&] { return accepted && socket.State() == sckConnected; }));
    std::size_t received = 0;
    std::vector<char> sink(256 * 1024);
    std::function<void()> drain = [&] {
        server.async_read_some(asio::buffer(sink), [&](const std::error_code& error, std::size_t n) {
            received += n;
            if (!error) drain();
        });
    };
    drain();
    const std::size_t total = 4 * 1024 * 1024;
    socket.SendData(std::string(total, 'm'));
    ASSERT_TRUE(RunUntil([&] { return received == total && !sent.empty() && sent.back() == std::int32_t(total); }));
    ASSERT_GE(sent.size(), total / AsioSocket::kBatchBytes);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_LE(sent[i] - sent[i - 1], std::int32_t(AsioSocket::kBatchBytes)) << "write " << i;
}

struct ErrorCase {
    std::error_code error;
    std::int16_t number;
};

TEST(SocketErrors, EveryNetworkErrorHasItsSocketErrorNumber) {
    namespace e = asio::error;
    const std::vector<ErrorCase> cases{
        {e::connection_refused, sckConnectionRefused},
        {e::host_not_found, sckHostNotFound},
        {e::host_not_found_try_again, sckHostNotFoundTryAgain},
        {e::no_recovery, sckNonRecoverableError},
        {e::no_data, sckNoData},
        {e::connection_reset, sckConnectionReset},
        {e::timed_out, sckTimedout},
        {e::network_unreachable, sckNetworkUnreachable},
        {e::host_unreachable, sckNetworkUnreachable},
        {e::network_reset, sckNetReset},
        {e::connection_aborted, sckConnectAborted},
        {e::broken_pipe, sckSocketShutdown},
        {e::shut_down, sckSocketShutdown},
        {e::not_connected, sckNotConnected},
        {e::already_connected, sckAlreadyConnected},
        {e::address_in_use, sckAddressInUse},
        {e::address_family_not_supported, sckAddressNotAvailable},
        {std::make_error_code(std::errc::address_not_available), sckAddressNotAvailable},
        {e::no_buffer_space, sckNoBufferSpace},
        {e::no_memory, sckOutOfMemory},
        {e::operation_aborted, sckOpCanceled},
        {e::invalid_argument, sckInvalidArgument},
        {e::message_size, sckMsgTooBig},
        {e::service_not_found, sckPortNotSupported},
        {e::access_denied, sckNetworkSubsystemFailed},
        {std::make_error_code(std::errc::io_error), sckNetworkSubsystemFailed}};
    for (const auto& [error, number] : cases) EXPECT_EQ(SocketErrorNumber(error), number) << error.message();
}

// Every yield of a send request runs what is pending, however soon it follows another.
TEST_F(AsioSocketTest, SendRequestYieldsRunHostCallsPostedFromItsEvents) {
    const auto file = std::filesystem::path(::testing::TempDir()) / ("yield-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "x";
    struct Poster : SmtpEvents {
        std::function<void(std::int16_t)> onState;
        void ControlState(std::int16_t s) override { onState(s); }
    } events;
    bool ran = false;
    events.onState = [&](std::int16_t s) {
        if (s == ControlConnecting) asio::post(io, [&] { ran = true; });
    };
    Smtp smtp(events, host, std::make_unique<AsioSocket>(host));
    smtp.ServerName("127.0.0.1");
    smtp.ServerPort(acceptor.local_endpoint().port());
    smtp.MessageFrom("a@example.org");
    smtp.MessageTo("b@example.org");
    smtp.AttachFiles(TextArray::FromIndex1({file.string()}));
    host.Yield();  // a yield just before, as a host's own loop might make
    smtp.SendMessageWithFiles();
    EXPECT_TRUE(ran);
    smtp.CancelSend();
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace tolvane
