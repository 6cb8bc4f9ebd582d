#pragma once
// Which reply answers which command. A command counts as sent once its last byte has left
// the socket (the socket's OnWritten), never when it was queued; a reply answers the oldest
// command still awaiting one only if the reply's first byte arrived after that moment. One
// that began earlier crossed the command on the wire and answers nothing. Commands sent
// together (a pipelined group, BDAT chunks) await their replies in order. Offsets count the
// bytes of one stream: a connection, or its TLS part.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvane {

class SentMarks {
public:
    // Bytes handed to the socket.
    void Queued(std::uint64_t bytes) { queued_ += bytes; }
    // The last `replies` commands queued (or, with nothing queued, the connection itself:
    // the greeting) each await a reply.
    void Await(int replies = 1) {
        const bool written = written_ >= queued_;
        for (int i = 0; i < replies; ++i) marks_.push_back({queued_, written ? receivedAtWrite_ : kNotYet});
        if (written) unwritten_ = marks_.size();
    }
    void Written(std::uint64_t written, std::uint64_t received) {
        written_ = written;
        receivedAtWrite_ = received;
        for (; unwritten_ < marks_.size() && marks_[unwritten_].end <= written; ++unwritten_)
            marks_[unwritten_].answerFrom = received;
    }
    // Whether a reply whose first byte is at `start` of the received bytes answers the oldest
    // awaited command; if it does, that command no longer awaits one.
    bool Take(std::uint64_t start) {
        if (marks_.empty() || marks_.front().answerFrom == kNotYet || start < marks_.front().answerFrom) return false;
        marks_.erase(marks_.begin());
        if (unwritten_ > 0) --unwritten_;
        return true;
    }
    // Replies still awaited.
    int Awaited() const { return static_cast<int>(marks_.size()); }

private:
    static constexpr std::uint64_t kNotYet = std::numeric_limits<std::uint64_t>::max();
    struct Mark {
        std::uint64_t end;         // the command's last byte, as an offset of the stream
        std::uint64_t answerFrom;  // the received offset from which a reply answers it
    };
    std::vector<Mark> marks_;    // a few at a time; unlike a deque, none allocated while empty
    std::size_t unwritten_ = 0;  // the first mark whose command has not yet left the socket
    std::uint64_t queued_ = 0, written_ = 0, receivedAtWrite_ = 0;
};

}  // namespace tolvane
