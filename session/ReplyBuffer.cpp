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
            if (buffered_.size() >= kMaxReplyBytes) return Take(kMaxReplyBytes, true);
            return std::nullopt;
        }
        const bool continued = end - lineStart_ >= 4 && buffered_[lineStart_ + 3] == '-';
        if (!continued && end + 1 > kMaxReplyBytes) return Take(kMaxReplyBytes, true);
        if (!continued) return Take(end + 1);
        lineStart_ = end + 1;
        searched_ = 0;
        if (lineStart_ >= kMaxReplyBytes) return Take(lineStart_, true);
    }
}

std::optional<Reply> ReplyBuffer::TakeRest() { return Take(buffered_.size()); }

std::optional<Reply> ReplyBuffer::Take(std::size_t length, bool overlong) {
    if (length == 0) return std::nullopt;
    Reply reply{buffered_.substr(0, length), received_ - buffered_.size(), std::nullopt, overlong};
    if (!overlong) reply.code = ReplyCode(reply.text);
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
