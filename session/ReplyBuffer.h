#pragma once
// The server's bytes as they arrive, cut into complete replies, and each reply read strictly.
// A reply is a run of lines, each ending with LF, in which a line whose fourth character is
// "-" continues the reply. Bytes of an unfinished reply wait for the next arrival; a reply
// longer than kMaxReplyBytes, whole or still growing, is cut there and marked overlong, so a
// server cannot make it grow without bound (and no piece of it may answer a command).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct Reply {
    std::string text;
    std::uint64_t start = 0;           // offset of its first byte in everything received this session
    std::optional<std::int16_t> code;  // nothing when the text is not an SMTP reply
    bool overlong = false;             // cut at kMaxReplyBytes: only its first part
};

// The reply code when every line of the text is a reply line of that one code (RFC 5321,
// 4.2): the digits 2-5, 0-5, 0-9, then a blank or "-" (every line but the last) or the line
// end (CR LF, or LF alone). Nothing otherwise: an empty line, "abc", "099", "2500", a line
// of 8-bit bytes, or lines of different codes.
std::optional<std::int16_t> ReplyCode(std::string_view text);

class ReplyBuffer {
public:
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    void Append(std::string_view bytes);
    // The next complete reply (or the first kMaxReplyBytes of one too long), removed.
    std::optional<Reply> Next();
    // The rest of an unfinished reply, removed from the buffer (at the end of a connection).
    std::optional<Reply> TakeRest();
    void Clear();
    bool Empty() const { return buffered_.size() == begin_; }
    // How many bytes have arrived since the last Clear.
    std::uint64_t Received() const { return received_; }

private:
    std::optional<Reply> Take(std::size_t length, bool overlong = false);

    std::string buffered_;
    std::size_t begin_ = 0;  // the first byte no reply has taken
    std::uint64_t received_ = 0;
    std::size_t lineStart_ = 0;  // start of the first line not known to continue the reply
    std::size_t searched_ = 0;   // bytes from lineStart_ already searched for LF
};

}  // namespace tolvane
