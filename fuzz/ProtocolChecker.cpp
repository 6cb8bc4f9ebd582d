#include "fuzz/ProtocolChecker.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace tolvane::fuzz {
namespace {

bool IsBase64Line(std::string_view line) {
    if (line.empty()) return true;  // an empty response (XOAUTH2's answer to an error)
    for (const char c : line)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
    return true;
}

// One command line as the control sends it: a known verb, one CR LF at the end, no other
// line break; base64 lines only as answers within AUTH.
bool IsCommandLine(std::string_view text, std::string_view previous) {
    if (text.size() < 2 || !text.ends_with("\r\n")) return false;
    const std::string_view line = text.substr(0, text.size() - 2);
    if (line.find_first_of("\r\n") != std::string_view::npos) return false;
    if (line == "DATA" || line == "QUIT" || line == "STARTTLS" || line == "AUTH LOGIN" || line == "RSET") return true;
    if (line.starts_with("HELO ") || line.starts_with("EHLO ") || line.starts_with("AUTH PLAIN ")) return true;
    if (line.starts_with("AUTH XOAUTH2 ") || line.starts_with("AUTH OAUTHBEARER ")) return IsBase64Line(line.substr(line.find(' ', 5) + 1));
    const bool challenged = previous.starts_with("AUTH LOGIN") || previous.starts_with("AUTH XOAUTH2 ") ||
                            previous.starts_with("AUTH OAUTHBEARER ");
    if (challenged || (!previous.empty() && IsBase64Line(previous.substr(0, previous.size() - 2))))
        if (IsBase64Line(line)) return true;
    if (line.starts_with("MAIL FROM:<")) {  // its parameters: SIZE=digits, then BODY=8BITMIME
        std::string_view path = line;
        if (path.ends_with(" BODY=8BITMIME")) path.remove_suffix(14);
        if (const auto size = path.rfind(" SIZE="); size != std::string_view::npos) {
            const std::string_view digits = path.substr(size + 6);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
            path = path.substr(0, size);
        }
        return path.ends_with(">");
    }
    return line.starts_with("RCPT TO:<") && line.ends_with(">");
}

// MAIL FROM, RCPT TO lines and DATA last, each a command line: a pipelined batch.
int BatchLines(std::string_view text) {
    int lines = 0;
    bool dataLast = false;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) return 0;
        const std::string_view line = text.substr(start, end + 2 - start);
        const bool first = start == 0;
        if (first ? !line.starts_with("MAIL FROM:<") : !(line.starts_with("RCPT TO:<") || line == "DATA\r\n")) return 0;
        if (dataLast || !IsCommandLine(line, "")) return 0;
        dataLast = line == "DATA\r\n";
        ++lines;
        start = end + 2;
    }
    return dataLast && lines >= 3 ? lines : 0;
}

// A line of the EHLO reply after the first whose keyword (the first word from the fifth
// character, words split at white space and "=", any case) is PIPELINING.
bool OffersPipelining(std::string_view reply) {
    bool first = true;
    for (std::size_t start = 0; start < reply.size();) {
        auto end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string word(reply.substr(start, end - start));
        start = end + 1;
        if (std::exchange(first, false) || word.size() < 4) continue;
        const auto from = word.find_first_not_of(" \t\v\f\r=", 4);
        if (from == std::string::npos) continue;
        word = word.substr(from, word.find_first_of(" \t\v\f\r=", from) - from);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word == "PIPELINING") return true;
    }
    return false;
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

void ProtocolChecker::Connected() {
    const bool destroyed = destroyed_;
    const int requests = requests_, ended = ended_, outcomes = outcomes_;
    *this = ProtocolChecker();
    destroyed_ = destroyed;
    requests_ = requests;
    ended_ = ended;
    outcomes_ = outcomes;  // a request may go on over a new connection
}

void ProtocolChecker::RequestMade() {
    ++requests_;
    outcomes_ = 0;
}

void ProtocolChecker::RequestEnded() {
    if (++ended_ > requests_) Broken("Outcome without a request of its own", std::to_string(ended_));
}

void ProtocolChecker::StartStream() {
    queued_ = written_ = awaitedEnd_ = 0;
    line_.clear();
    replyOpen_ = false;
    firstLine_ = true;
}

void ProtocolChecker::TlsStarted() {
    if (phase_ != Phase::Commands) Broken("TLS started outside the commands", "");
    // After STARTTLS its 220 must have answered; TLS from the first byte comes before any.
    if (!lastCommand_.empty() && (lastCommand_ != "STARTTLS\r\n" || answered_ == 0))
        Broken("TLS started without a 220 to STARTTLS", lastCommand_);
    StartStream();
    phase_ = Phase::Handshake;
}

void ProtocolChecker::Handshaken(bool established) {
    if (phase_ != Phase::Handshake) return;
    phase_ = established ? Phase::Commands : Phase::Closed;
    // After STARTTLS the client speaks first (EHLO); from the first byte the greeting comes.
    answered_ = lastCommand_.empty() ? 0 : 1;
}

void ProtocolChecker::ServerClosed() { phase_ = Phase::Closed; }

void ProtocolChecker::ServerSent(std::string_view bytes) {
    for (const char c : bytes) {
        if (!replyOpen_) {
            replyOpen_ = true;
            replyAnswers_ = written_ >= awaitedEnd_;
            openedAt_ = queued_;
            firstLine_ = true;
        }
        line_ += c;
        if (c != '\n') continue;
        replyText_ += line_;
        if (firstLine_) code_ = CodeOf(line_);
        firstLine_ = false;
        const bool continued = line_.size() >= 5 && line_[3] == '-';
        if (!continued) ReplyComplete();
        line_.clear();
    }
}

void ProtocolChecker::ReplyComplete() {
    replyOpen_ = false;
    const std::string text = std::exchange(replyText_, {});
    // A reply that began before the awaited command was even queued cannot answer it.
    if (!replyAnswers_ || openedAt_ < awaitedEnd_) return;
    ++answered_;
    // The first 250 to EHLO is its answer (the control ignores other codes there).
    if (lastCommand_.starts_with("EHLO ") && code_ == 250 && !ehloAnswered_) {
        ehloAnswered_ = true;
        pipeliningOffered_ = OffersPipelining(text);
    }
    if (lastCommand_.ends_with("DATA\r\n") && answered_ >= needed_ && phase_ == Phase::Commands && code_ == 354) {
        phase_ = Phase::Message;
        dataTail_ = "\r\n";
    }
    if (endOfDataSent_ && messageReply_ == -1) messageReply_ = code_;
}

void ProtocolChecker::ClientWritten(std::uint64_t total) {
    if (total < written_ || total > queued_) Broken("written count out of order", std::to_string(total));
    written_ = total;
}

void ProtocolChecker::ClientSent(std::string_view text) {
    if (destroyed_) Broken("sent after the control was destroyed", text);
    if (phase_ == Phase::AfterQuit) Broken("sent after QUIT", text);
    if (phase_ == Phase::Closed) Broken("sent after the connection closed", text);
    if (phase_ == Phase::Handshake) Broken("sent during the TLS handshake", text);
    queued_ += text.size();
    if (phase_ == Phase::Message) {
        if (text == "\r\n.\r\n") {
            phase_ = Phase::Commands;
            endOfDataSent_ = true;
            awaitedEnd_ = queued_;
            answered_ = 0;
            needed_ = 1;
            lastCommand_ = "MESSAGE";
            return;
        }
        if (text == "QUIT\r\n") {  // the attachment driver failed: QUIT instead of the end
            phase_ = Phase::AfterQuit;
            return;
        }
        dataTail_ += text;
        if (dataTail_.find("\r\n.\r\n") != std::string::npos) Broken("a lone \".\" line inside the message", text);
        if (dataTail_.size() > 4) dataTail_.erase(0, dataTail_.size() - 4);
        return;
    }
    const int batch = pipeliningOffered_ ? BatchLines(text) : 0;
    if (batch == 0 && !IsCommandLine(text, lastCommand_)) Broken("message data outside the data phase", text);
    if (answered_ < needed_) Broken("command before the previous one was answered", text);
    answered_ = 0;
    ehloAnswered_ = false;
    needed_ = batch > 0 ? batch : 1;
    awaitedEnd_ = queued_;
    lastCommand_ = std::string(text);
    if (text == "QUIT\r\n") phase_ = Phase::AfterQuit;
    if (text.starts_with("MAIL FROM")) endOfDataSent_ = false, messageReply_ = -1;
}

void ProtocolChecker::Event() {
    if (destroyed_) Broken("event after the control was destroyed", "");
}

void ProtocolChecker::Outcome(bool delivered) {
    if (++outcomes_ > 1) Broken("SendComplete raised twice", delivered ? "True" : "False");
    if (delivered && (!endOfDataSent_ || messageReply_ != 250))
        Broken("SendComplete True without a 250 to the end of data", std::to_string(messageReply_));
}

void ProtocolChecker::Destroyed() { destroyed_ = true; }

}  // namespace tolvane::fuzz
