// The socket core's own rules, driven through a scripted loop and scripted network calls:
// held delivery, generations, when a write starts, the counts of OnWritten, the states after
// the peer's close or an error, pressure, and a socket destroyed from inside its events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include "runtime/SocketCore.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;
using Work = std::vector<std::function<void()>>;

// Runs what was left for later, as the loop's next turn would.
void RunAll(Work& work) {
    for (auto& item : std::exchange(work, {})) item();
}

struct ScriptedLoop : SocketLoop {
    bool InYield() const override { return inYield; }
    void Soon(std::function<void()> work) override { soon.push_back(std::move(work)); }
    void AtTopLevel(std::function<void()> work) override { topLevel.push_back(std::move(work)); }
    void OverHighWater(bool now, bool before) override { overHighWater += now == before ? 0 : now ? 1 : -1; }
    void Queued(std::size_t before, std::size_t now) override { queued = queued - before + now; }
    bool OverHostMark() const override { return overHostMark; }
    bool MayDeliver(const void*) const override { return !holding; }
    void Hold(std::function<void()> deliver) override { held.push_back(std::move(deliver)); }

    bool inYield = false, overHostMark = false, holding = false;
    Work soon, topLevel, held;
    int overHighWater = 0;
    std::size_t queued = 0;
};

struct ScriptedIo : SocketIo {
    void Open(const std::string& host, std::int32_t port) override {
        calls.push_back("open " + host + ":" + std::to_string(port));
    }
    void Transmit(const std::shared_ptr<ChunkQueue::Chunk>& chunk) override {
        calls.push_back("transmit " + std::to_string(chunk->size));
    }
    void Secure(const TlsOptions&) override { calls.push_back("secure"); }
    void Shut() override { calls.push_back("shut"); }
    std::string OwnAddress() const override { return "127.0.0.1"; }
    std::uint64_t Unread() const override { return unread; }

    Lines calls;
    std::uint64_t unread = 0;
};

struct Log : SocketEvents {
    void OnConnected() override { Add("connected"); }
    void OnDataArrival(std::int32_t bytes) override { Add("data " + std::to_string(bytes)); }
    void OnClose() override { Add("close"); }
    void OnError(std::int16_t number, const std::string&) override { Add("error " + std::to_string(number)); }
    void OnSendProgress(std::int32_t sent, std::int32_t left) override {
        Add("progress " + std::to_string(sent) + " " + std::to_string(left));
    }
    void OnSendComplete() override { Add("complete"); }
    void OnWritten(std::uint64_t written, std::uint64_t received) override {
        Add("written " + std::to_string(written) + "/" + std::to_string(received));
    }
    void OnTlsHandshake(bool established, const std::string&, const std::string& first) override {
        opening = first;
        Add(established ? "tls" : "tls failed");
    }
    void Add(std::string line) {
        lines.push_back(std::move(line));
        if (after) std::exchange(after, nullptr)();
    }

    Lines lines;
    std::function<void()> after;  // runs once, after the next event
    std::string opening;          // of the last handshake
};

constexpr std::size_t kChunk = ChunkQueue::kChunkBytes;

class SocketCoreTest : public ::testing::Test {
protected:
    SocketCoreTest() { core->SetEvents(&log); }

    void Open() {
        core->RemoteHost("mx.example.org");
        core->RemotePort(25);
        core->Connect();
        g = core->Generation();
        core->Resolved(g);
        core->Connecting(g);
        core->Connected(g);
    }
    void Arrive(std::string_view bytes) {
        core->Received(g, bytes);
        core->ReportArrival(g);
    }
    Lines Transmits() const {
        Lines kept;
        for (const auto& call : io.calls)
            if (call.starts_with("transmit")) kept.push_back(call);
        return kept;
    }

    ScriptedLoop loop;
    ScriptedIo io;
    Log log;
    std::shared_ptr<SocketCore> core = std::make_shared<SocketCore>(loop, io);
    std::uint64_t g = 0;
};

TEST_F(SocketCoreTest, ConnectsThroughTheStatesAndOpensOnce) {
    core->RemoteHost("mx.example.org");
    core->RemotePort(587);
    core->Connect();
    EXPECT_EQ(core->State(), sckResolvingHost);
    EXPECT_THROW(core->Connect(), RuntimeFailure);
    EXPECT_THROW(core->RemotePort(25), RuntimeFailure);
    g = core->Generation();
    core->Resolved(g);
    EXPECT_EQ(core->State(), sckHostResolved);
    core->Connecting(g);
    EXPECT_EQ(core->State(), sckConnecting);
    EXPECT_EQ(core->LocalAddress(), "");
    core->Connected(g);
    EXPECT_EQ(core->State(), sckConnected);
    EXPECT_EQ(core->LocalAddress(), "127.0.0.1");
    EXPECT_EQ(io.calls, Lines{"open mx.example.org:587"});
    EXPECT_EQ(log.lines, Lines{"connected"});
}

// While the host holds a socket's events they wait, in order, and arrivals meanwhile are
// one event that hands over all of them.
TEST_F(SocketCoreTest, HeldEventsComeInOrderAndArrivalsAsOne) {
    loop.holding = true;
    Open();
    Arrive("220 mx");
    Arrive(" ready\r\n");
    core->PeerClosed(g);
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(loop.held.size(), 1u) << "one delivery arranged for all the held events";
    RunAll(loop.held);
    EXPECT_TRUE(log.lines.empty()) << "still held: nothing may be delivered yet";
    EXPECT_EQ(loop.held.size(), 1u) << "delivery arranged again";
    loop.holding = false;
    RunAll(loop.held);
    EXPECT_EQ(log.lines, (Lines{"connected", "data 14", "close"}));
    std::string data;
    core->GetData(data);
    EXPECT_EQ(data, "220 mx ready\r\n");
}

// A held event stays ahead of a later one the host would let through at once.
TEST_F(SocketCoreTest, EventsAfterHeldOnesWaitBehindThem) {
    loop.holding = true;
    Open();
    loop.holding = false;
    Arrive("220\r\n");
    EXPECT_TRUE(log.lines.empty());
    RunAll(loop.held);
    EXPECT_EQ(log.lines, (Lines{"connected", "data 5"}));
}

TEST_F(SocketCoreTest, NothingOfAClosedConnectionReachesTheControl) {
    loop.holding = true;
    Open();
    Arrive("220\r\n");
    core->SendData("QUIT\r\n");
    const std::uint64_t old = g;
    core->Close();
    EXPECT_EQ(core->State(), sckClosed);
    EXPECT_EQ(core->QueuedBytes(), 0u);
    loop.holding = false;
    RunAll(loop.held);
    RunAll(loop.soon);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(io.calls, (Lines{"open mx.example.org:25", "shut"}));

    Open();
    core->Received(old, "late");
    core->ReportArrival(old);
    core->PeerClosed(old);
    core->Failed(old, sckConnectionReset, "reset");
    core->Handshaken(old, true, {});
    EXPECT_EQ(log.lines, Lines{"connected"});
    EXPECT_EQ(core->State(), sckConnected);
    std::string data;
    core->GetData(data);
    EXPECT_EQ(data, "");
}

// A short text waits for the loop's next turn, so that what follows it in the same turn
// joins it; inside a yield it waits for the top level unless the host is over its mark. A
// full chunk goes at once.
struct WriteStartCase {
    const char* name;
    bool inYield, overHostMark;
    std::size_t bytes;
    Lines atOnce, onTheNextTurn, atTopLevel;
};

TEST_F(SocketCoreTest, WhenAWriteStarts) {
    const std::string full = std::to_string(kChunk);
    const std::vector<WriteStartCase> cases{
        {"short text at the top level", false, false, 6, {}, {"transmit 6"}, {"transmit 6"}},
        {"short text in a yield", true, false, 6, {}, {}, {"transmit 6"}},
        {"short text in a yield over the host's mark", true, true, 6, {}, {"transmit 6"}, {"transmit 6"}},
        {"full chunk in a yield",
         true,
         false,
         kChunk,
         {"transmit " + full},
         {"transmit " + full},
         {"transmit " + full}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop = {};
        io.calls.clear();
        Open();
        loop.inYield = c.inYield;
        loop.overHostMark = c.overHostMark;
        core->SendData(std::string(c.bytes / 2, 'a'));
        core->SendData(std::string(c.bytes - c.bytes / 2, 'b'));
        EXPECT_EQ(Transmits(), c.atOnce);
        RunAll(loop.soon);
        EXPECT_EQ(Transmits(), c.onTheNextTurn);
        loop.inYield = false;
        RunAll(loop.topLevel);
        EXPECT_EQ(Transmits(), c.atTopLevel);
        core->Close();
    }
}

// One chunk is written at a time; each completed write raises its progress, the last one
// send complete, and the progress counts start again after it.
TEST_F(SocketCoreTest, OneChunkAtATimeWithProgressPerWrite) {
    Open();
    core->SendData(std::string(2 * kChunk + 100, 'x'));
    EXPECT_EQ(Transmits(), Lines{"transmit 65536"});
    core->Wrote(g, 1000, SocketCore::Taken::Left);  // a runtime that reports a write in parts
    EXPECT_EQ(Transmits().size(), 1u) << "the next chunk waits for the whole of this one";
    core->Wrote(g, kChunk - 1000, SocketCore::Taken::Left);
    core->Wrote(g, kChunk, SocketCore::Taken::Left);
    core->Wrote(g, 100, SocketCore::Taken::Left);
    EXPECT_EQ(Transmits(), (Lines{"transmit 65536", "transmit 65536", "transmit 100"}));
    EXPECT_EQ(log.lines,
              (Lines{"connected", "written 1000/0", "progress 1000 130172", "written 65536/0", "progress 65536 65636",
                     "written 131072/0", "progress 131072 100", "written 131172/0", "progress 131172 0", "complete"}));
    EXPECT_EQ(core->Writes(), 3u);
    log.lines.clear();
    core->SendData("QUIT\r\n");
    RunAll(loop.soon);
    core->Wrote(g, 6, SocketCore::Taken::Left);
    EXPECT_EQ(log.lines, (Lines{"written 131178/0", "progress 6 0", "complete"}));
}

// What OnWritten says: bytes that have left, counted from the connection's start or from
// StartTls, with the bytes that had arrived by then (those the runtime holds unreported too).
TEST_F(SocketCoreTest, WrittenCountsWhatLeftAndWhatHadArrived) {
    Open();
    Arrive("220 mx\r\n");
    io.unread = 5;
    core->SendData("STARTTLS\r\n");
    RunAll(loop.soon);
    core->Wrote(g, 10, SocketCore::Taken::Left);
    Arrive("220 go\r\n");
    core->StartTls({"mx.example.org", "", true});
    EXPECT_EQ(io.calls.back(), "secure");
    core->Handshaken(g, true, {});
    io.unread = 0;
    core->SendData("EHLO a\r\n");
    RunAll(loop.soon);
    core->Wrote(g, 8, SocketCore::Taken::HandedToTls);  // encrypted, not yet left
    core->Left(g);
    Lines written;
    for (const auto& line : log.lines)
        if (line.starts_with("written") || line == "tls") written.push_back(line);
    EXPECT_EQ(written, (Lines{"written 10/13", "tls", "written 8/0"}));
    EXPECT_THROW(core->StartTls({}), RuntimeFailure) << "TLS starts once a connection";
}

// The handshake's opening is what the peer sent first that the session never took: bytes
// waiting when TLS began, a plain read's bytes that came after, then what TLS received.
TEST_F(SocketCoreTest, OpeningIsWhatThePeerSentThatTheSessionNeverTook) {
    Open();
    core->Received(g, "2");
    core->StartTls({"mx.example.org", "", false});
    core->Discarded(g, "20");
    core->Handshaken(g, false, "wrong version number", " mx ESMTP");
    EXPECT_EQ(log.opening, "220 ");
    core->Close();
    Open();
    Arrive("220 mx\r\n");
    std::string taken;
    core->GetData(taken);
    core->StartTls({"mx.example.org", "", false});
    core->Handshaken(g, false, "alert", "\x15\x03\x03\x00\x02");
    EXPECT_EQ(log.opening, "\x15\x03\x03\x00");
}

// The plain stream's write that StartTls cut short counts toward nothing of the TLS stream.
TEST_F(SocketCoreTest, PlainBytesWrittenAcrossStartTlsAreNotCounted) {
    Open();
    core->SendData("NOOP\r\n");
    RunAll(loop.soon);
    core->StartTls({"mx.example.org", "", true});
    core->Wrote(g, 6, SocketCore::Taken::BeforeTls);
    core->Handshaken(g, true, {});
    core->SendData("EHLO a\r\n");
    RunAll(loop.soon);
    core->Wrote(g, 8, SocketCore::Taken::Left);
    EXPECT_EQ(log.lines,
              (Lines{"connected", "progress 6 0", "complete", "tls", "written 8/0", "progress 8 0", "complete"}));
}

// After the peer's close or an error nothing is written; each is reported once, and an
// error after the peer's close is still reported.
struct EndCase {
    const char* name;
    std::vector<std::function<void(SocketCore&, std::uint64_t)>> reports;
    Lines events;
    std::int16_t state;
};

TEST_F(SocketCoreTest, TheEndsOfAConnection) {
    const auto close = [](SocketCore& core, std::uint64_t g) { core.PeerClosed(g); };
    const auto fail = [](SocketCore& core, std::uint64_t g) { core.Failed(g, sckConnectionReset, "reset"); };
    const std::vector<EndCase> cases{
        {"peer closes twice", {close, close}, {"close"}, sckClosing},
        {"two errors", {fail, fail}, {"error 10054"}, sckError},
        {"error, then the peer's close", {fail, close}, {"error 10054"}, sckError},
        {"the peer's close, then an error", {close, fail}, {"close", "error 10054"}, sckError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io.calls.clear();
        Open();
        core->SendData("RSET\r\n");
        log.lines.clear();
        for (const auto& report : c.reports) report(*core, g);
        EXPECT_EQ(log.lines, c.events);
        EXPECT_EQ(core->State(), c.state);
        EXPECT_EQ(core->QueuedBytes(), 0u);
        RunAll(loop.soon);
        EXPECT_TRUE(Transmits().empty()) << "written after the end";
        EXPECT_THROW(core->SendData("QUIT\r\n"), RuntimeFailure);
        core->Close();
    }
}

// The peer's last bytes come before its close; a control that closes on them sees no close.
TEST_F(SocketCoreTest, LastBytesComeBeforeThePeersClose) {
    Open();
    core->PeerClosed(g, "221 bye\r\n");
    EXPECT_EQ(log.lines, (Lines{"connected", "data 9", "close"}));
    core->Close();
    log.lines.clear();
    Open();
    log.after = [&] { core->Close(); };
    core->PeerClosed(g, "221 bye\r\n");
    EXPECT_EQ(log.lines, (Lines{"connected", "data 9"}));
    EXPECT_EQ(core->State(), sckClosed);
}

TEST_F(SocketCoreTest, PressureFollowsTheQueueAndEndsWithTheConnection) {
    Open();
    const std::size_t big = ChunkQueue::kHighWaterBytes + 2 * kChunk;
    core->SendData(std::string(big, 'x'));
    EXPECT_EQ(loop.overHighWater, 1);
    EXPECT_EQ(loop.queued, big);
    core->Wrote(g, kChunk, SocketCore::Taken::Left);
    EXPECT_EQ(loop.overHighWater, 1);
    core->Wrote(g, kChunk, SocketCore::Taken::Left);
    EXPECT_EQ(loop.overHighWater, 0) << "at the mark, no longer over it";
    EXPECT_EQ(loop.queued, big - 2 * kChunk);
    core->SendData(std::string(kChunk, 'y'));
    EXPECT_EQ(loop.overHighWater, 1);
    core->PeerClosed(g);
    EXPECT_EQ(loop.overHighWater, 0);
    EXPECT_EQ(loop.queued, kChunk) << "only the write in flight";
    core->Close();
    EXPECT_EQ(loop.queued, 0u);
}

// The control may destroy its socket from inside any event: held events after it are
// dropped, no write starts, and work left for later finds nothing (run under ASan too).
TEST_F(SocketCoreTest, SocketDestroyedFromInsideItsEvents) {
    loop.holding = true;
    Open();
    Arrive("354 go\r\n");
    core->PeerClosed(g);
    log.after = [&] {
        core->Abandon();
        core.reset();
    };
    loop.holding = false;
    RunAll(loop.held);
    EXPECT_EQ(log.lines, Lines{"connected"});

    core = std::make_shared<SocketCore>(loop, io);
    core->SetEvents(&log);
    Open();
    core->SendData("NOOP\r\n");
    core->SendData(std::string(kChunk, 'x'));
    {
        const std::shared_ptr<SocketCore> keep = core;  // as the runtime holds it while it reports
        log.after = [&] {
            core->Abandon();
            core.reset();
        };
        keep->Wrote(g, 100, SocketCore::Taken::Left);
    }
    RunAll(loop.soon);
    RunAll(loop.topLevel);
    EXPECT_EQ(io.calls.back(), "shut");
    EXPECT_EQ(Transmits().size(), 1u);
    EXPECT_EQ(log.lines.back(), "written 100/0");
}

}  // namespace
}  // namespace tolvane
