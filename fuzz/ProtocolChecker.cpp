#include "fuzz/ProtocolChecker.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane::fuzz {
namespace {

// One command line as the control sends it: a known verb, one CR LF at the end, no other
// line break.
bool IsCommandLine(std::string_view text) {
    if (text.size() < 2 || !text.ends_with("\r\n")) return false;
    const std::string_view line = text.substr(0, text.size() - 2);
    if (line.find_first_of("\r\n") != std::string_view::npos) return false;
    if (line == "DATA" || line == "QUIT") return true;
    if (line.starts_with("HELO ")) return true;
    return (line.starts_with("MAIL FROM: <") || line.starts_with("RCPT TO: <")) && line.ends_with(">");
}

int CodeOf(std::string_view line) {
    if (line.size() < 3) return -1;
    int code = 0;
    for (const char c : line.substr(0, 3)) {
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

}  // namespace

void ProtocolChecker::Broken(const char* rule, std::string_view detail) {
    std::fprintf(stderr, "protocol rule broken: %s: [%.*s]\n", rule, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void ProtocolChecker::Connected() { *this = ProtocolChecker(); }

void ProtocolChecker::ServerSent(std::string_view bytes) {
    for (const char c : bytes) {
        if (!replyOpen_) {
            replyOpen_ = true;
            replyAfterCommand_ = true;
            replyAfterEnd_ = endOfDataSent_;
            firstLine_ = true;
        }
        line_ += c;
        if (c != '\n') continue;
        if (firstLine_) code_ = CodeOf(line_);
        firstLine_ = false;
        const bool continued = line_.size() >= 5 && line_[3] == '-';
        if (!continued) ReplyComplete();
        line_.clear();
    }
}

void ProtocolChecker::ReplyComplete() {
    replyOpen_ = false;
    if (!replyAfterCommand_) return;
    ++answered_;
    if (lastWasData_ && phase_ == Phase::Commands && code_ == 354) phase_ = Phase::Message;
    if (replyAfterEnd_ && messageReply_ == -1) messageReply_ = code_;
}

void ProtocolChecker::ClientSent(std::string_view text) {
    if (phase_ == Phase::AfterQuit) Broken("sent after QUIT", text);
    if (phase_ == Phase::Message) {
        if (text == "\r\n.\r\n") {
            phase_ = Phase::Commands;
            endOfDataSent_ = true;
            lastWasData_ = false;
            answered_ = 0;
            replyAfterCommand_ = false;  // a reply begun during the data answers nothing
        } else if (text == "QUIT\r\n") {
            phase_ = Phase::AfterQuit;  // the attachment driver failed: QUIT instead of the end
        }
        return;
    }
    if (!IsCommandLine(text)) Broken("message data outside the data phase", text);
    if (answered_ == 0) Broken("command before the previous one was answered", text);
    answered_ = 0;
    replyAfterCommand_ = false;
    lastWasData_ = text == "DATA\r\n";
    if (text == "QUIT\r\n") phase_ = Phase::AfterQuit;
}

void ProtocolChecker::Outcome(bool delivered) {
    if (++outcomes_ > 1) Broken("SendComplete raised twice", delivered ? "True" : "False");
    if (delivered && (!endOfDataSent_ || messageReply_ != 250))
        Broken("SendComplete True without a 250 to the end of data", std::to_string(messageReply_));
}

}  // namespace tolvane::fuzz
