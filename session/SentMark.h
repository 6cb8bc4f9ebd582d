#pragma once
// When the awaited command counts as sent: once its last byte has left the socket (the
// socket's OnWritten), never when it was queued. A reply answers the command only if its
// first byte arrived after that moment; one that began earlier crossed it on the wire.
// Offsets count the bytes of one stream: a connection, or its TLS part.
#include <cstdint>
#include <limits>

namespace tolvane {

class SentMark {
public:
    // Bytes handed to the socket.
    void Queued(std::uint64_t bytes) { queued_ += bytes; }
    // Everything queued so far is now awaited: the command just sent, or nothing new (the
    // greeting, which answers the connection itself).
    void Await() {
        end_ = queued_;
        answerFrom_ = written_ >= end_ ? receivedAtWrite_ : kNotYet;
    }
    void Written(std::uint64_t written, std::uint64_t received) {
        written_ = written;
        receivedAtWrite_ = received;
        if (answerFrom_ == kNotYet && written_ >= end_) answerFrom_ = received;
    }
    // Whether a reply whose first byte is at `start` of the received bytes can answer.
    bool Answers(std::uint64_t start) const { return answerFrom_ != kNotYet && start >= answerFrom_; }

private:
    static constexpr std::uint64_t kNotYet = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t queued_ = 0, end_ = 0, written_ = 0, receivedAtWrite_ = 0, answerFrom_ = 0;
};

}  // namespace tolvane
