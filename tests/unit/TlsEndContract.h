#pragma once
// How every runtime's socket ends a TLS connection: its close_notify reaches the peer,
// whether it closes first or after the peer's own close_notify or end of stream, as the
// control does on the close event. A runtime runs the ends it can keep.
#include "SocketContract.h"
#include "TlsEndPeer.h"

namespace tolvane {

inline void ClosesWithCloseNotify(SocketHarness& h, testing::PeerEnd peerEnd) {
    testing::TlsEndPeer peer(peerEnd);
    h.Sock().RemoteHost("127.0.0.1");
    h.Sock().RemotePort(peer.Port());
    h.Sock().Connect();
    ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("connected"); }));
    h.Sock().StartTls({"127.0.0.1", "", false});
    ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("tls"); })) << ::testing::PrintToString(h.recorder.events);
    if (peerEnd != testing::PeerEnd::Waits) {
        ASSERT_TRUE(h.RunUntil([&] { return h.recorder.Saw("close"); }));
    }
    const auto events = h.recorder.events;
    h.Sock().Close();
    EXPECT_EQ(h.Sock().State(), sckClosed);
    ASSERT_TRUE(h.RunUntil([&] { return peer.Ended(); }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(peer.ClientEnd(), "close_notify");
    EXPECT_EQ(h.recorder.events, events) << "an event after Close";
}

}  // namespace tolvane
