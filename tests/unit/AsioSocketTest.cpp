// AsioSocket and AsioHost against listeners on 127.0.0.1: the socket contract table
// (SocketContract.h), and what is the Asio runtime's own. Every wait is bounded.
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

#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include <tolvane/smtp/Smtp.h>
#include "AsciiDomains.h"
#include "SocketContract.h"
#include "TlsEndContract.h"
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
    void OnTlsHandshake(bool established, const std::string&, const std::string&) override {
        events.push_back(established ? "tls" : "tls failed");
    }
    void OnWritten(std::uint64_t, std::uint64_t) override {}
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

TEST(AsioHostDomains, ALabelsThroughLibidn2) {
    asio::io_context io;
    AsioHost host(io);
    for (const auto& [domain, ascii] : testing::kAsciiDomains) EXPECT_EQ(host.AsciiDomain(domain), ascii) << domain;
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

class AsioHarness : public SocketHarness {
public:
    AsioHarness() { Start(); }
    Socket& Sock() override { return socket_; }
    void Yield() override { host_.Yield(); }
    std::size_t QueuedBytes() const override { return socket_.QueuedBytes(); }
    void RunFor(std::chrono::milliseconds slice) override {
        io_.restart();
        io_.run_for(slice);
    }

private:
    asio::io_context io_;
    AsioHost host_{io_};
    AsioSocket socket_{host_};
};

class AsioContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(AsioContract, Holds) {
    AsioHarness harness;
    GetParam().run(harness);
}

INSTANTIATE_TEST_SUITE_P(Socket, AsioContract, ::testing::ValuesIn(SocketContractCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's close_notify after its own Close, after the server's close_notify and after
// the server's end of stream without one.
class AsioTlsEnd : public ::testing::TestWithParam<testing::PeerEnd> {};

TEST_P(AsioTlsEnd, ClosesWithCloseNotify) {
    AsioHarness harness;
    ClosesWithCloseNotify(harness, GetParam());
}

std::string PeerEndName(const ::testing::TestParamInfo<testing::PeerEnd>& info) {
    switch (info.param) {
        case testing::PeerEnd::Waits: return "ClientFirst";
        case testing::PeerEnd::CloseNotify: return "AfterServerCloseNotify";
        case testing::PeerEnd::EndOfStream: return "AfterServerEndOfStream";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Socket, AsioTlsEnd,
                         ::testing::Values(testing::PeerEnd::Waits, testing::PeerEnd::CloseNotify,
                                           testing::PeerEnd::EndOfStream),
                         PeerEndName);

struct ErrorCase {
    std::error_code error;
    std::int16_t number;
};

TEST(SocketErrors, EveryNetworkErrorHasItsSocketErrorNumber) {
    namespace e = asio::error;
    const std::vector<ErrorCase> cases{{e::connection_refused, sckConnectionRefused},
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
