#include "runtime/SocketCore.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "control/SocketFailures.h"

namespace tolvane {
namespace {

std::int32_t Clamp(std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); }

}  // namespace

void SocketCore::RemoteHost(const std::string& host) {
    if (state_ != sckClosed) FailInvalidOperation();
    remoteHost_ = host;
}

void SocketCore::RemotePort(std::int32_t port) {
    if (state_ != sckClosed) FailInvalidOperation();
    CheckPort(port);
    remotePort_ = port;
}

void SocketCore::Connect() {
    if (state_ != sckClosed) FailInvalidOperation();
    state_ = sckResolvingHost;
    receivedTotal_ = handedTotal_ = writtenTotal_ = 0;
    secured_ = false;
    io_.Open(remoteHost_, remotePort_);
}

// A text written in the lent room is queued where it is; only when it begins or fills a
// chunk can the pressure or the next write change, so only then are they looked at.
void SocketCore::SendData(std::string_view text) {
    if (state_ != sckConnected) FailBadState();
    if (!queue_.Put(text, writing_ != nullptr)) return;
    UpdatePressure();
    if (queue_.FrontFull()) MaybeWrite();
    if (!writing_) PostFlush();
}

void SocketCore::GetData(std::string& text) {
    text = std::move(received_);
    received_.clear();
}

void SocketCore::Close() {
    ++generation_;
    io_.Shut();
    state_ = sckClosed;
    received_.clear();
    queue_.Clear();
    writing_.reset();
    inFlight_ = 0;
    UpdatePressure();
    held_.clear();
    arrivalHeld_ = false;
    handshaking_ = false;
    sentSinceIdle_ = 0;
}

void SocketCore::Abandon() {
    events_ = nullptr;
    Close();
}

std::string SocketCore::LocalAddress() const { return state_ == sckConnected ? io_.OwnAddress() : std::string(); }

// Bytes received and not yet taken came in plaintext after the server's go-ahead and are
// discarded; the stream's counts start again.
void SocketCore::StartTls(const TlsOptions& options) {
    if (state_ != sckConnected || secured_) FailInvalidOperation();
    secured_ = handshaking_ = true;
    discarded_.clear();
    Discarded(generation_, received_);
    received_.clear();
    receivedTotal_ = handedTotal_ = writtenTotal_ = 0;
    io_.Secure(options);
}

void SocketCore::Resolved(std::uint64_t g) {
    if (Current(g)) state_ = sckHostResolved;
}

void SocketCore::Connecting(std::uint64_t g) {
    if (Current(g)) state_ = sckConnecting;
}

void SocketCore::Connected(std::uint64_t g) {
    if (!Current(g)) return;
    state_ = sckConnected;
    Deliver([this, g] {
        if (Current(g)) events_->OnConnected();
    });
}

void SocketCore::Received(std::uint64_t g, std::string_view bytes) {
    if (!Current(g)) return;
    received_.append(bytes);
    receivedTotal_ += bytes.size();
}

// Arrivals held back are one event: it hands over everything that came meanwhile.
void SocketCore::ReportArrival(std::uint64_t g) {
    if (!Current(g) || arrivalHeld_) return;
    arrivalHeld_ = !held_.empty() || !loop_.MayDeliver(this);
    Deliver([this, g] {
        arrivalHeld_ = false;
        if (Current(g)) events_->OnDataArrival(Clamp(received_.size()));
    });
}

void SocketCore::PeerClosed(std::uint64_t g, std::string_view last) {
    if (!Current(g) || state_ == sckClosing || state_ == sckError) return;
    if (!last.empty()) {
        Received(g, last);
        ReportArrival(g);
        if (!Current(g)) return;
    }
    state_ = sckClosing;
    queue_.Clear();
    UpdatePressure();
    Deliver([this, g] {
        if (Current(g)) events_->OnClose();
    });
}

void SocketCore::Failed(std::uint64_t g, std::int16_t number, const std::string& text) {
    if (!Current(g) || state_ == sckError) return;
    state_ = sckError;
    queue_.Clear();
    UpdatePressure();
    Deliver([this, g, number, text] {
        if (Current(g)) events_->OnError(number, text);
    });
}

void SocketCore::Wrote(std::uint64_t g, std::size_t bytes, Taken taken) {
    if (!Current(g) || !writing_) return;
    sentSinceIdle_ += bytes;
    if (taken != Taken::BeforeTls) handedTotal_ += bytes;
    if (taken == Taken::Left) writtenTotal_ = handedTotal_;
    inFlight_ -= std::min(bytes, inFlight_);
    if (inFlight_ == 0) {
        EndWrite();
        ++writes_;
    }
    UpdatePressure();
    ReportProgress(g, taken == Taken::Left);
    if (!Current(g)) return;
    MaybeWrite();
    if (!writing_) PostFlush();
}

void SocketCore::WriteFailed(std::uint64_t g, std::int16_t number, const std::string& text) {
    if (!Current(g) || !writing_) return;
    EndWrite();
    UpdatePressure();
    Failed(g, number, text);
}

// Bytes read and not yet reported had arrived before the write's bytes left.
void SocketCore::Left(std::uint64_t g) {
    if (!Current(g)) return;
    writtenTotal_ = handedTotal_;
    Deliver([this, g, written = writtenTotal_, arrived = receivedTotal_ + io_.Unread()] {
        if (Current(g)) events_->OnWritten(written, arrived);
    });
}

void SocketCore::Discarded(std::uint64_t g, std::string_view bytes) {
    if (Current(g) && handshaking_)
        discarded_.append(bytes.substr(0, kTlsOpeningBytes - std::min(discarded_.size(), kTlsOpeningBytes)));
}

void SocketCore::Handshaken(std::uint64_t g, bool established, const std::string& problem, const std::string& opening) {
    if (!Current(g) || !handshaking_) return;
    handshaking_ = false;
    Deliver([this, g, established, problem, opening = (discarded_ + opening).substr(0, kTlsOpeningBytes)] {
        if (Current(g)) events_->OnTlsHandshake(established, problem, opening);
    });
}

// Runs an event for the control now if the host allows it and nothing is held before it;
// otherwise holds it until the host lets it through.
void SocketCore::Deliver(std::function<void()> event) {
    if (held_.empty() && loop_.MayDeliver(this)) return loop_.Deliver(this, event);
    held_.push_back(std::move(event));
    ArrangeDelivery();
}

void SocketCore::ArrangeDelivery() {
    if (deliveryArranged_) return;
    deliveryArranged_ = true;
    loop_.Hold([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->deliveryArranged_ = false;
        self->DeliverHeld();
    });
}

void SocketCore::DeliverHeld() {
    while (!held_.empty() && loop_.MayDeliver(this)) {
        const auto event = std::move(held_.front());
        held_.pop_front();
        loop_.Deliver(this, event);
    }
    if (!held_.empty()) ArrangeDelivery();
}

void SocketCore::UpdatePressure() {
    const std::size_t queued = QueuedBytes();
    const bool now = state_ == sckConnected && queued > ChunkQueue::kHighWaterBytes;
    loop_.OverHighWater(now, overHighWater_);
    overHighWater_ = now;
    loop_.Queued(reportedQueued_, queued);
    reportedQueued_ = queued;
}

// Starts a write when none is in flight and a chunk is full, or when the loop is at the
// top level (not inside a yield of the control), where nothing more is about to follow,
// or when all sockets together are over the host's mark.
void SocketCore::MaybeWrite() {
    if (writing_ || queue_.Empty() || state_ != sckConnected) return;
    if (!queue_.FrontFull() && loop_.InYield() && !loop_.OverHostMark()) return;
    writing_ = std::make_shared<ChunkQueue::Chunk>(queue_.TakeFront());
    inFlight_ = writing_->size;
    io_.Transmit(writing_);
}

// The written chunk comes back for reuse; a short one with nothing queued ends a burst.
void SocketCore::EndWrite() {
    const bool burstEnded = writing_->size < ChunkQueue::kChunkBytes;
    queue_.Recycle(std::move(*writing_));
    writing_.reset();
    inFlight_ = 0;
    if (burstEnded && queue_.Empty()) queue_.ReleaseSpares();
}

// A flush that comes due inside a yield leaves a short queue alone to let it grow; it is
// then left for the top level of the loop, so a short text followed by a yield is not
// left waiting for a send that may never come.
void SocketCore::PostFlush() {
    if (flushPosted_) return;
    flushPosted_ = true;
    loop_.Soon([weak = weak_from_this(), g = generation_] {
        const auto self = weak.lock();
        if (!self) return;
        self->flushPosted_ = false;
        if (!self->Current(g)) return;
        self->MaybeWrite();
        if (self->writing_ || self->queue_.Empty() || self->flushDeferred_) return;
        self->flushDeferred_ = true;
        self->loop_.AtTopLevel([weak] {
            const auto self = weak.lock();
            if (!self) return;
            self->flushDeferred_ = false;
            self->MaybeWrite();
        });
    });
}

void SocketCore::ReportProgress(std::uint64_t g, bool written) {
    const std::size_t remaining = QueuedBytes();
    Deliver([this, g, written, total = writtenTotal_, arrived = receivedTotal_ + io_.Unread(),
             sent = Clamp(sentSinceIdle_), left = Clamp(remaining), idle = remaining == 0] {
        if (written && Current(g)) events_->OnWritten(total, arrived);
        if (!Current(g)) return;
        events_->OnSendProgress(sent, left);
        if (idle && Current(g)) events_->OnSendComplete();
    });
    if (remaining == 0) sentSinceIdle_ = 0;
}

}  // namespace tolvane
