// The Asio runtime's TLS stream where its own code decides: a large text through a reader
// slower than the sender (OpenSSL's writes wait for a writable socket and resume), a Close
// or the socket's end while such a write waits (run it in the sanitizer build too), and a
// peer that resets the connection in the middle of a write.
// The peer is a TLS server on a thread of its own; every wait is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/AsioSocket.h>
#include "LoopbackSmtpServer.h"
#include "runtime/asio/TlsStream.h"
#include "SocketContract.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// After the handshake the peer reads in 16 KiB steps `pause` apart and keeps what it read;
// once it has `dropAfter` bytes it closes with bytes still unread (the kernel then resets
// the connection); with `read` false it reads nothing until it is destroyed. A `session`
// replaces all that (its reads and writes block for 5 s at most).
struct PeerPlan {
    std::chrono::microseconds pause{0};
    std::size_t dropAfter = SIZE_MAX;
    bool read = true;
    std::function<void(SSL*)> session{};
};

class TlsPeer {
public:
    explicit TlsPeer(PeerPlan plan) : plan_(plan) {
        listener_ = testing::ListenOnLoopback(port_, 16 * 1024);  // a narrow window
        testing::ServerContext();
        thread_ = std::thread([this] { Serve(); });
    }
    ~TlsPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int Port() const { return port_; }
    std::size_t Received() const { return received_; }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    // True when `fd` became readable within 10 ms.
    static bool Readable(int fd) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 10) == 1;
    }

    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!stop_ && !Readable(listener_))
            if (std::chrono::steady_clock::now() > deadline) return;
        if (stop_) return;
        const int connection = ::accept(listener_, nullptr, nullptr);
        const timeval limit{5, 0};  // the handshake's blocking reads and writes
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(testing::ServerContext());
        SSL_set_num_tickets(ssl, 0);  // nothing arrives after the handshake unless sent on purpose
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            if (plan_.session)
                plan_.session(ssl);
            else
                Read(ssl, connection, deadline);
        }
        SSL_free(ssl);
        ::close(connection);
    }

    void Read(SSL* ssl, int connection, std::chrono::steady_clock::time_point deadline) {
        std::array<char, 16 * 1024> chunk;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            if (!plan_.read || (SSL_pending(ssl) == 0 && !Readable(connection))) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(chunk.data(), static_cast<std::size_t>(n));
            }
            received_ += static_cast<std::size_t>(n);
            if (received_ >= plan_.dropAfter) return;
            std::this_thread::sleep_for(plan_.pause);
        }
    }

    PeerPlan plan_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> received_{0};
    mutable std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class TlsStreamTest : public ::testing::Test {
protected:
    TlsStreamTest() {
        socket->SetEvents(&recorder);
        recorder.socket = socket.get();
    }

    template <class Done>
    bool RunUntil(Done done, std::chrono::milliseconds limit = 20000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        return done();
    }
    void RunFor(std::chrono::milliseconds time) {
        RunUntil([] { return false; }, time);
    }

    // Connects to the peer and begins TLS (the peer's certificate is self-signed).
    void Secure(const TlsPeer& peer) {
        socket->RemoteHost("127.0.0.1");
        socket->RemotePort(peer.Port());
        socket->Connect();
        ASSERT_TRUE(RunUntil([&] { return recorder.Saw("connected"); }));
        socket->StartTls({"127.0.0.1", "", false});
        ASSERT_TRUE(RunUntil([&] { return recorder.Saw("tls"); })) << ::testing::PrintToString(recorder.events);
    }

    // Queues the text in sends of one batch each, as an encoder gives them.
    void SendAll(const std::string& text) {
        for (std::size_t at = 0; at < text.size(); at += AsioSocket::kBatchBytes)
            socket->SendData(std::string_view(text).substr(at, AsioSocket::kBatchBytes));
    }

    asio::io_context io;
    AsioHost host{io};
    ContractRecorder recorder;
    std::unique_ptr<AsioSocket> socket = std::make_unique<AsioSocket>(host);
};

TEST_F(TlsStreamTest, LargeTextArrivesByteForByteThroughASlowReader) {
    TlsPeer peer({100us});
    ASSERT_NO_FATAL_FAILURE(Secure(peer));
    const std::string text = RandomBytes(8 * 1024 * 1024);  // more than the kernel's buffers hold
    SendAll(text);
    ASSERT_TRUE(RunUntil([&] { return recorder.Saw("complete") && peer.Received() >= text.size(); }))
        << peer.Received() << " of " << text.size() << " bytes";
    EXPECT_EQ(peer.Received(), text.size());
    EXPECT_TRUE(peer.Text() == text) << "the bytes differ";
    EXPECT_FALSE(recorder.Saw("error"));
}

// A write waits for a peer that reads nothing; ending the connection then raises no event,
// frees nothing the waiting write still uses, and a later connection of the same socket
// (likely on the same descriptor number) gets none of the old connection's bytes.
TEST_F(TlsStreamTest, EndingTheConnectionWhileAWriteWaits) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "socket destroyed" : "Close");
        socket = std::make_unique<AsioSocket>(host);
        socket->SetEvents(&recorder);
        recorder = {};
        recorder.socket = socket.get();
        TlsPeer peer({.read = false});
        ASSERT_NO_FATAL_FAILURE(Secure(peer));
        SendAll(RandomBytes(16 * 1024 * 1024));
        RunFor(300ms);
        ASSERT_GT(socket->QueuedBytes(), 0u) << "nothing waited";
        const auto events = recorder.events.size();
        if (destroy)
            socket.reset();
        else
            socket->Close();
        RunFor(200ms);
        EXPECT_EQ(recorder.events.size(), events);
        if (destroy) continue;

        LoopbackPeer plain;
        socket->RemoteHost("127.0.0.1");
        socket->RemotePort(plain.Port());
        socket->Connect();
        bool accepted = false;
        ASSERT_TRUE(RunUntil([&] {
            accepted = accepted || plain.Accept();
            return accepted && std::count(recorder.events.begin(), recorder.events.end(), "connected") == 2;
        }));
        socket->SendData("after\r\n");
        ASSERT_TRUE(RunUntil([&] { return plain.Received() >= 7; }));
        RunFor(100ms);
        EXPECT_EQ(plain.Text(), "after\r\n");
    }
}

// A reset in the middle of a write is the socket's error (not a TLS error, nor the end of
// the stream). SIGPIPE keeps its default action, so that one raised would end the test.
TEST_F(TlsStreamTest, PeerResettingTheConnectionMidWriteIsASocketError) {
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    TlsPeer peer({.dropAfter = 256 * 1024});
    ASSERT_NO_FATAL_FAILURE(Secure(peer));
    SendAll(RandomBytes(8 * 1024 * 1024));
    ASSERT_TRUE(RunUntil([&] { return recorder.Saw("error") || recorder.Saw("close"); }))
        << ::testing::PrintToString(recorder.events);
    EXPECT_TRUE(recorder.error == sckConnectionReset || recorder.error == sckSocketShutdown) << recorder.error;
    std::signal(SIGPIPE, previous);
}

// A read waits; a record without application data (a key update) ends the wait, and before
// the read's turn comes a write goes out and the peer answers it. The read's handler, which
// carries the answer, must come after the write's: the session counts a reply as answering a
// command only when it came after the command's last byte was written.
TEST(TlsStreamOrder, AReadTakingAnAnswerIsReportedAfterTheWrite) {
    std::atomic<bool> go{false};
    TlsPeer peer({.session = [&](SSL* ssl) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!go && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
        SSL_do_handshake(ssl);
        char command = 0;
        if (SSL_read(ssl, &command, 1) == 1) SSL_write(ssl, "r", 1);
    }});
    asio::io_context io;
    const auto work = asio::make_work_guard(io);  // the loop never stops for want of work
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.Port())});
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    TlsStream tls(socket, context);
    std::vector<std::string> order;
    tls.async_handshake([&](const std::error_code& error) { order.push_back(error ? error.message() : "handshake"); });
    for (int i = 0; i < 1000 && order.empty(); ++i) io.run_one_for(10ms);
    ASSERT_EQ(order, std::vector<std::string>{"handshake"});

    std::array<char, 64> buffer{};
    tls.async_read_some(asio::buffer(buffer), [&](const std::error_code& error, std::size_t n) {
        order.push_back(error ? error.message() : "read " + std::string(buffer.data(), n));
    });
    io.poll();  // nothing is ready: the next turn of the loop begins with the reactor
    const int fd = socket.native_handle();
    const auto queued = [fd] {
        int bytes = 0;
        ::ioctl(fd, FIONREAD, &bytes);
        return bytes;
    };
    const auto waitFor = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return done();
    };
    go = true;
    ASSERT_TRUE(waitFor([&] { return queued() > 0; })) << "no key update";
    const int keyUpdate = queued();
    // One turn: the reactor sees the key update (the read's wait ends), then this handler runs.
    asio::post(io, [&] {
        tls.async_write_some(asio::buffer("w", 1), [&](const std::error_code& error, std::size_t) {
            order.push_back(error ? error.message() : "write");
        });
    });
    io.run_one();
    ASSERT_TRUE(waitFor([&] { return queued() > keyUpdate; })) << "no answer";
    for (int i = 0; i < 1000 && order.size() < 3; ++i) io.run_one_for(10ms);
    EXPECT_EQ(order, (std::vector<std::string>{"handshake", "write", "read r"}));
    SSL_CTX_free(context);
}

}  // namespace
}  // namespace tolvane
