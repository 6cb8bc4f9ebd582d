#include "session/ReplyBuffer.h"

namespace tolvane {

void ReplyBuffer::Append(std::string_view bytes) {
    buffered_.append(bytes);
    received_ += bytes.size();
}

// Scans only what earlier calls have not seen, so a reply that arrives byte by byte costs
// no more than one that arrives whole.
std::optional<Reply> ReplyBuffer::Next() {
    for (;;) {
        const auto end = buffered_.find('\n', lineStart_ + searched_);
        if (end == std::string::npos) {
            searched_ = buffered_.size() - lineStart_;
            if (buffered_.size() >= kMaxReplyBytes) return Take(kMaxReplyBytes);
            return std::nullopt;
        }
        const bool continued = end - lineStart_ >= 4 && buffered_[lineStart_ + 3] == '-';
        if (!continued) return Take(end + 1);
        lineStart_ = end + 1;
        searched_ = 0;
        if (lineStart_ >= kMaxReplyBytes) return Take(lineStart_);
    }
}

std::optional<Reply> ReplyBuffer::TakeRest() { return Take(buffered_.size()); }

std::optional<Reply> ReplyBuffer::Take(std::size_t length) {
    if (length == 0) return std::nullopt;
    Reply reply{buffered_.substr(0, length), received_ - buffered_.size()};
    buffered_.erase(0, length);
    lineStart_ = searched_ = 0;
    return reply;
}

void ReplyBuffer::Clear() {
    buffered_.clear();
    received_ = 0;
    lineStart_ = searched_ = 0;
}

}  // namespace tolvane
