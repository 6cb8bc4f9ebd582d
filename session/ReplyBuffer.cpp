#include "session/ReplyBuffer.h"

namespace tolvane {
namespace {

bool InRange(char c, char low, char high) { return c >= low && c <= high; }

}  // namespace

std::optional<std::int16_t> ReplyCode(std::string_view text) {
    std::optional<std::int16_t> code;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 3 || !InRange(line[0], '2', '5') || !InRange(line[1], '0', '5') ||
            !InRange(line[2], '0', '9'))
            return std::nullopt;
        const auto number = static_cast<std::int16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
        if (code && *code != number) return std::nullopt;
        code = number;
        const bool last = text.empty();
        const char separator = line.size() > 3 ? line[3] : '\0';
        if (last ? !(separator == ' ' || line.size() == 3) : separator != '-') return std::nullopt;
    }
    return code;
}

// What earlier replies took is dropped before new bytes come, so the buffer holds at most
// one unfinished reply and one arrival.
void ReplyBuffer::Append(std::string_view bytes) {
    buffered_.erase(0, begin_);
    begin_ = 0;
    buffered_.append(bytes);
    received_ += bytes.size();
}

// Scans only what earlier calls have not seen, so a reply that arrives byte by byte costs
// no more than one that arrives whole, and many replies in one arrival no more than one
// long one. Offsets count from the first byte not yet taken.
std::optional<Reply> ReplyBuffer::Next() {
    const std::size_t size = buffered_.size() - begin_;
    for (;;) {
        const auto found = buffered_.find('\n', begin_ + lineStart_ + searched_);
        if (found == std::string::npos) {
            searched_ = size - lineStart_;
            if (size >= kMaxReplyBytes) return Take(kMaxReplyBytes, true);
            return std::nullopt;
        }
        const std::size_t end = found - begin_;
        const bool continued = end - lineStart_ >= 4 && buffered_[begin_ + lineStart_ + 3] == '-';
        if (!continued && end + 1 > kMaxReplyBytes) return Take(kMaxReplyBytes, true);
        if (!continued) return Take(end + 1);
        lineStart_ = end + 1;
        searched_ = 0;
        if (lineStart_ >= kMaxReplyBytes) return Take(lineStart_, true);
    }
}

std::optional<Reply> ReplyBuffer::TakeRest() { return Take(buffered_.size() - begin_); }

std::optional<Reply> ReplyBuffer::Take(std::size_t length, bool overlong) {
    if (length == 0) return std::nullopt;
    const std::size_t size = buffered_.size() - begin_;
    Reply reply{buffered_.substr(begin_, length), received_ - size, std::nullopt, overlong};
    if (!overlong) reply.code = ReplyCode(reply.text);
    begin_ += length;
    lineStart_ = searched_ = 0;
    return reply;
}

void ReplyBuffer::Clear() {
    buffered_.clear();
    begin_ = 0;
    received_ = 0;
    lineStart_ = searched_ = 0;
}

}  // namespace tolvane
