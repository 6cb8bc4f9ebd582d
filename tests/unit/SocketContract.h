#pragma once
// The socket contract as one table of cases, run against every runtime's socket. A runtime
// gives a SocketHarness (its socket, its host's yield, a way to run its loop); the server
// is a plain loopback peer with a thread of its own that reads (at full speed or slowly),
// so a yield that waits for writes never waits for the test. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include <tolvane/smtp/Socket.h>

namespace tolvane {

class LoopbackPeer {
public:
    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (connection_ >= 0) ::close(connection_);
        if (listener_ >= 0) ::close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return port_; }
    // Stops listening, so that connecting is refused.
    void StopListening() {
        ::close(listener_);
        listener_ = -1;
    }
    // True when a connection waits to be accepted.
    bool Pending() const {
        pollfd ready{listener_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }
    // Accepts a waiting connection and starts reading it; a slow reader takes 64 KiB a
    // millisecond at most.
    bool Accept(bool slow = false) {
        if (!Pending()) return false;
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) return false;
        reader_ = std::thread([this, slow] { Read(slow); });
        return true;
    }
    void Write(const std::string& bytes) { (void)!::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Ends the peer's side: the client reads the end of the stream after what was written.
    void Close() { ::shutdown(connection_, SHUT_WR); }
    std::size_t Received() const { return received_; }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    void Read(bool slow) {
        std::vector<char> buffer(64 * 1024);
        while (!stop_) {
            pollfd ready{connection_, POLLIN, 0};
            if (::poll(&ready, 1, 10) != 1) continue;
            const ssize_t n = ::recv(connection_, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (text_.size() < 1024 * 1024) text_.append(buffer.data(), static_cast<std::size_t>(n));
            }
            received_ += static_cast<std::size_t>(n);
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int listener_ = -1, connection_ = -1, port_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> received_{0};
    mutable std::mutex mutex_;
    std::string text_;  // the first MiB received
};

struct ContractRecorder : SocketEvents {
    void OnConnected() override { events.push_back("connected"); }
    void OnDataArrival(std::int32_t) override {
        std::string data;
        socket->GetData(data);
        arrived += data;
        events.push_back("data");
    }
    void OnClose() override { events.push_back("close"); }
    void OnError(std::int16_t number, const std::string&) override {
        error = number;
        events.push_back("error");
    }
    void OnSendProgress(std::int32_t sent, std::int32_t) override { progress.push_back(sent); }
    void OnSendComplete() override { events.push_back("complete"); }
    void OnTlsHandshake(bool established, const std::string&, const std::string& first) override {
        opening = first;
        events.push_back(established ? "tls" : "tls failed");
    }
    void OnWritten(std::uint64_t bytes, std::uint64_t received) override {
        written.push_back(bytes);
        receivedAtWrite.push_back(received);
        events.push_back("written");
    }
    bool Saw(const std::string& event) const { return std::count(events.begin(), events.end(), event) > 0; }

    Socket* socket = nullptr;
    std::vector<std::string> events;
    std::string arrived;
    std::vector<std::int32_t> progress;
    std::vector<std::uint64_t> written, receivedAtWrite;
    std::int16_t error = 0;
    std::string opening;  // of the last TLS handshake
};

class SocketHarness {
public:
    virtual ~SocketHarness() = default;
    virtual Socket& Sock() = 0;
    virtual void Yield() = 0;
    virtual std::size_t QueuedBytes() const = 0;
    // Runs the runtime's loop for about `slice`.
    virtual void RunFor(std::chrono::milliseconds slice) = 0;

    template <class Done>
    bool RunUntil(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) RunFor(std::chrono::milliseconds(5));
        return done();
    }
    void Start() {
        recorder.socket = &Sock();
        Sock().SetEvents(&recorder);
    }
    bool ConnectAndAccept(bool slowReader = false) {
        Sock().RemoteHost("127.0.0.1");
        Sock().RemotePort(peer.Port());
        Sock().Connect();
        return RunUntil([&] { return peer.Pending(); }) && peer.Accept(slowReader) &&
               RunUntil([&] { return recorder.Saw("connected"); });
    }

    LoopbackPeer peer;
    ContractRecorder recorder;
};

struct ContractCase {
    const char* name;
    std::function<void(SocketHarness&)> run;
};

inline void ExpectOpening(SocketHarness& h, const std::string& sent, const std::string& opening) {
    ASSERT_TRUE(h.ConnectAndAccept());
    h.Sock().StartTls(TlsOptions{"127.0.0.1", "", false});
    ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() > 0; }));
    h.peer.Write(sent);
    ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("tls failed"); }));
    EXPECT_EQ(h.recorder.opening, opening);
}

inline std::vector<ContractCase> SocketContractCases() {
    using namespace std::chrono_literals;
    constexpr std::size_t kHighWater = 1024 * 1024;
    return {
        {"ConnectsThroughTheResolvingStates",
         [](SocketHarness& h) {
             EXPECT_EQ(h.Sock().State(), sckClosed);
             h.Sock().RemoteHost("127.0.0.1");
             h.Sock().RemotePort(h.peer.Port());
             h.Sock().Connect();
             EXPECT_EQ(h.Sock().State(), sckResolvingHost);
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Pending(); }));
             ASSERT_TRUE(h.peer.Accept());
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("connected"); }));
             EXPECT_EQ(h.Sock().State(), sckConnected);
             EXPECT_EQ(h.Sock().LocalAddress(), "127.0.0.1");
             EXPECT_THROW(h.Sock().Connect(), RuntimeFailure);
             EXPECT_THROW(h.Sock().RemotePort(25), RuntimeFailure);
         }},
        {"DataThenPeerCloseInThatOrder",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.peer.Write("220 mx ready\r\n");
             h.peer.Close();
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("close"); }));
             EXPECT_EQ(h.recorder.arrived, "220 mx ready\r\n");
             EXPECT_EQ(h.recorder.events.back(), "close");
             EXPECT_EQ(h.recorder.events.front(), "connected");
             EXPECT_EQ(h.Sock().State(), sckClosing);
             h.Sock().Close();
             EXPECT_EQ(h.Sock().State(), sckClosed);
         }},
        // No framing of the socket's own: the bytes, in order, however they were split.
        {"ArrivalsCarryTheBytesAsTheyCame",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.peer.Write("250 a\r\n354 b\r\n25");
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.arrived.size() == 16; }));
             h.peer.Write("0 split\r\nno line end");
             h.peer.Close();
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("close"); }));
             EXPECT_EQ(h.recorder.arrived, "250 a\r\n354 b\r\n250 split\r\nno line end");
         }},
        {"SendsArriveInOrder",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             std::string expected;
             for (int i = 0; i < 5000; ++i) {
                 const std::string line = "line " + std::to_string(i) + "\r\n";
                 expected += line;
                 h.Sock().SendData(line);
                 if (i % 2 == 0) h.Yield();  // as the encoders do between lines
             }
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == expected.size(); }));
             EXPECT_EQ(h.peer.Text(), expected);
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("complete"); }));
         }},
        // Texts written in the room SendSpace lends go out as if SendData had copied them:
        // in order with copied ones and across chunk ends, the room larger than the text or
        // lent and left unused, the last one written though only yields follow.
        {"TextsWrittenInTheLentRoomArriveInOrder",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             std::string expected;
             for (int i = 0; i < 15000; ++i) {
                 const std::string line = std::to_string(i) + std::string(i % 97, char('a' + i % 26)) + "\r\n";
                 expected += line;
                 if (i % 5 == 0) {
                     h.Sock().SendSpace(200);  // not used: the copied text is what goes out
                     h.Sock().SendData(line);
                 } else {
                     const std::span<char> room = h.Sock().SendSpace(line.size() + (i % 5 == 1 ? 7 : 0));
                     ASSERT_GE(room.size(), line.size());
                     std::copy(line.begin(), line.end(), room.begin());
                     h.Sock().SendData(std::string_view(room.data(), line.size()));
                 }
                 if (i % 3 != 0) h.Yield();  // as the encoders do between lines
             }
             ASSERT_GT(expected.size(), 2 * 64 * 1024u);
             ASSERT_LT(expected.size(), 1024 * 1024u);  // what the peer keeps of it
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == expected.size(); }));
             EXPECT_EQ(h.peer.Text(), expected);
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("complete"); }));
             // Into the empty queue of an idle socket, followed by yields only.
             const std::span<char> room = h.Sock().SendSpace(6);
             std::copy_n("QUIT\r\n", 6, room.begin());
             h.Sock().SendData(std::string_view(room.data(), 6));
             h.Yield();
             std::this_thread::sleep_for(1ms);
             h.Yield();
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == expected.size() + 6; }));
             EXPECT_EQ(h.peer.Text().substr(expected.size()), "QUIT\r\n");
         }},
        {"LentRoomDoesNotMakeAClosedSocketSend",
         [](SocketHarness& h) {
             const std::span<char> room = h.Sock().SendSpace(8);
             std::copy_n("QUIT\r\n", 6, room.begin());
             EXPECT_THROW(h.Sock().SendData(std::string_view(room.data(), 6)), RuntimeFailure);
         }},
        // A short text followed by a yield still goes out.
        {"ShortSendFollowedByYieldIsWritten",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.Sock().SendData("QUIT\r\n");
             std::this_thread::sleep_for(1ms);
             h.Yield();
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == 6; }));
             EXPECT_EQ(h.peer.Text(), "QUIT\r\n");
         }},
        // A write completes before the reply it causes can arrive, and says how much had
        // arrived by then: the greeting, not the answer.
        {"WriteCompletionMarksWhereItsAnswerBegins",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.peer.Write("220 hi\r\n");
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.arrived.size() == 8; }));
             h.Sock().SendData("HELO x\r\n");
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == 8 && !h.recorder.written.empty(); }));
             h.peer.Write("250 ok\r\n");
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.arrived.size() == 16; }));
             EXPECT_EQ(h.recorder.written, std::vector<std::uint64_t>{8});
             EXPECT_EQ(h.recorder.receivedAtWrite, std::vector<std::uint64_t>{8});
             const auto& e = h.recorder.events;
             EXPECT_LT(std::find(e.begin(), e.end(), "written"), std::find(e.rbegin(), e.rend(), "data").base() - 1);
         }},
        // What the peer sent first comes with the handshake's end: the plaintext greeting of
        // a server that does not speak TLS, or a TLS record's header (an alert refusing the
        // handshake), sent once the client's hello is on its way.
        {"HandshakeReportsAPlainPeersFirstBytes",
         [](SocketHarness& h) { ExpectOpening(h, "220 mx ESMTP\r\n", "220 "); }},
        {"HandshakeReportsATlsRecordHeader",
         [](SocketHarness& h) {
             ExpectOpening(h, std::string("\x15\x03\x03\x00\x02\x02\x28", 7), std::string("\x15\x03\x03\x00", 4));
         }},
        {"NothingIsSentAfterThePeerClosed",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.peer.Write("221 bye\r\n");
             h.peer.Close();
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("close"); }));
             EXPECT_THROW(h.Sock().SendData("QUIT\r\n"), RuntimeFailure);
             h.RunFor(std::chrono::milliseconds(50));
             EXPECT_EQ(h.peer.Received(), 0u);
         }},
        {"RefusedPortReports10061",
         [](SocketHarness& h) {
             h.peer.StopListening();
             h.Sock().RemoteHost("127.0.0.1");
             h.Sock().RemotePort(h.peer.Port());
             h.Sock().Connect();
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("error"); }));
             EXPECT_EQ(h.recorder.error, sckConnectionRefused);
             EXPECT_EQ(h.Sock().State(), sckError);
         }},
        {"UnresolvableNameReportsHostNotFound",
         [](SocketHarness& h) {
             h.Sock().RemoteHost("no-such-host.invalid");
             h.Sock().RemotePort(25);
             h.Sock().Connect();
             ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("error"); }, 30000ms));
             EXPECT_TRUE(h.recorder.error == sckHostNotFound || h.recorder.error == sckHostNotFoundTryAgain ||
                         h.recorder.error == sckNoData)
                 << h.recorder.error;
         }},
        {"NothingIsReportedAfterClose",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept());
             h.peer.Write("220 late\r\n");
             h.Sock().SendData("HELO x\r\n");
             h.Sock().Close();
             h.peer.Close();
             h.RunFor(200ms);  // proving an absence: run the loop for a bounded while
             EXPECT_EQ(h.recorder.events, std::vector<std::string>{"connected"});
         }},
        {"SendingWhileClosedFailsWithBadState",
         [](SocketHarness& h) {
             try {
                 h.Sock().SendData("x");
                 ADD_FAILURE() << "no failure";
             } catch (const RuntimeFailure& failure) {
                 EXPECT_EQ(failure.Number(), sckBadState);
             }
         }},
        {"PortOutOfRangeIsRefused",
         [](SocketHarness& h) {
             EXPECT_THROW(h.Sock().RemotePort(-25), RuntimeFailure);
             EXPECT_THROW(h.Sock().RemotePort(70000), RuntimeFailure);
         }},
        // Against a reader slower than the sender the queue reaches the high-water mark and
        // the yield keeps it there: without that, 32 MiB would wait in memory.
        {"YieldHoldsTheQueueNearTheHighWaterMarkAgainstASlowReader",
         [kHighWater](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept(true));
             const std::string chunk(16 * 1024, 'x');
             const std::size_t chunks = 2000;  // 32 MiB
             std::size_t peak = 0;
             for (std::size_t i = 0; i < chunks; ++i) {
                 h.Sock().SendData(chunk);
                 h.Yield();
                 peak = std::max(peak, h.QueuedBytes());
             }
             ASSERT_TRUE(h.RunUntil([&] { return h.peer.Received() == chunk.size() * chunks; }, 60000ms));
             EXPECT_LE(peak, kHighWater + chunk.size());
             EXPECT_GE(peak, kHighWater - chunk.size()) << "the reader never fell behind";
         }},
        // Progress comes per completed write; a large text gives a host's progress bar steps.
        {"LargeSendReportsProgressInSteps",
         [](SocketHarness& h) {
             ASSERT_TRUE(h.ConnectAndAccept(true));
             const std::size_t total = 4 * 1024 * 1024;
             h.Sock().SendData(std::string(total, 'm'));
             auto& sent = h.recorder.progress;
             ASSERT_TRUE(h.RunUntil([&] { return !sent.empty() && sent.back() == std::int32_t(total); }, 30000ms));
             EXPECT_GE(sent.size(), 16u);
             for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GT(sent[i], sent[i - 1]) << "write " << i;
         }},
    };
}

}  // namespace tolvane
