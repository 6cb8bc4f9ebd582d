// A request made ahead: on a kept connection, SendMessage while a message is under way keeps
// the request, with the settings and added parts set for it, and puts the settings of the
// message under way back. When the server offered PIPELINING, the request's MAIL FROM, RCPT
// TOs and DATA go in the same write as that message's end of data (RFC 2920: the message's
// end may lead the next group). The request's events are held and raised once the message
// before it has its Outcome, so that they come in lock-step order. Replies are matched in
// order: the message's own first, whatever it is (the server's transaction ends with it, so
// no RSET is needed), then the batch's, as any batch's. A request whose batch cannot go (files,
// DKIM, CHUNKING, another purpose, a refusal before MAIL FROM) starts once the message before
// it has its Outcome, as if made then; so does a prepared one whose connection ended first.
#include "control/SmtpControl.h"

namespace tolvane {

// Keeps a request made while another is on a kept connection (or behind one made ahead);
// false: it is refused as any request made meanwhile.
bool SmtpControl::TakeAhead(bool withFiles) {
    if (withFiles || connection_.closeAtEnd || (!requestSettings_ && ahead_.empty())) return false;
    AheadRequest request{settings_, std::exchange(added_, AddedParts())};
    if (requestSettings_) settings_ = *requestSettings_;
    ahead_.push_back(std::move(request));
    return true;
}

// After the end-of-data line is queued: the request made ahead, taken up on this connection
// with its events held, its batch in the same write; the message under way is then put back.
void SmtpControl::SendAheadBatch() {
    if (ahead_.empty() || prepared_ || !Pipelines() || Chunks() || ahead_.front().settings.Signs()) return;
    RequestState& request = send_;
    RequestState running = std::exchange(request, RequestState());
    Settings runningSettings = std::exchange(settings_, ahead_.front().settings);
    AddedParts laterParts = std::exchange(added_, ahead_.front().parts);
    const bool needsReset = std::exchange(connection_.needsReset, false);
    const std::size_t outcomes = outcomes_.size();
    events_.Hold();
    if (TakeServers() == 0 && ServesConnection()) {
        Enter(DialogueState::Idle);
        StartRequest(false, false);
    }
    EventRelay::Held held = events_.TakeHeld();
    if (Dialogue() == DialogueState::MailFrom && outcomes_.size() == outcomes) {
        prepared_ =
            PreparedRequest{std::move(ahead_.front()), std::move(settings_), std::move(request), std::move(held)};
        ahead_.pop_front();
    } else {
        outcomes_.resize(outcomes);
        if (idleTimer_) idleTimer_->Stop();
        connection_.needsReset = needsReset;
    }
    request = std::move(running);
    settings_ = std::move(runningSettings);
    added_ = std::move(laterParts);
    connection_.request = true;
    connection_.reused = false;
}

// Once the outcomes are raised: the prepared request when the message before it has ended on
// the kept connection, else a request made ahead when the connection is idle or gone.
bool SmtpControl::StartNextRequest() {
    if (AwaitsRelease()) {
        ReleasePrepared();
        return true;
    }
    if (ahead_.empty() || prepared_ || (Dialogue() != DialogueState::None && Dialogue() != DialogueState::Idle))
        return false;
    AheadRequest next = std::move(ahead_.front());
    ahead_.pop_front();
    settings_ = std::move(next.settings);
    AddedParts laterParts = std::exchange(added_, std::move(next.parts));
    StartOnConnection(false);
    added_ = std::move(laterParts);
    return true;
}

// The prepared request takes the connection up where its batch's replies begin.
void SmtpControl::ReleasePrepared() {
    PreparedRequest next = std::move(*prepared_);
    prepared_.reset();
    if (idleTimer_) idleTimer_->Stop();
    settings_ = std::move(next.settings);
    requestSettings_ = settings_;
    static_cast<RequestState&>(send_) = std::move(next.request);
    send_.transfer.cancel = false;
    connection_.request = true;
    connection_.needsReset = false;
    Enter(DialogueState::MailFrom);
    events_.Replay(next.events);
    HandleReplies();
}

// The connection ended before the message ahead of the prepared request did: the prepared
// one starts afresh, as made.
void SmtpControl::ForgetPrepared() {
    if (!prepared_) return;
    ahead_.push_front(std::move(prepared_->ahead));
    prepared_.reset();
}

}  // namespace tolvane
