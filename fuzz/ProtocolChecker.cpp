#include "fuzz/ProtocolChecker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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

// An RFC 3461 xtext: "!" to "~" but "=", and "+" only before two upper-case hex digits.
bool IsXtext(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c < '!' || c > '~' || c == '=') return false;
        if (c != '+') continue;
        if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 2])) || std::islower(value[i + 1]) ||
            std::islower(value[i + 2]))
            return false;
        i += 2;
    }
    return !value.empty();
}

// A MAIL FROM or RCPT TO path and its parameters: " KEYWORD" or " KEYWORD=xtext", each one of
// `keywords`, SIZE's value digits.
bool HasParameters(std::string_view line, std::initializer_list<std::string_view> keywords) {
    const auto close = line.find('>');
    if (close == std::string_view::npos) return false;
    for (std::string_view rest = line.substr(close + 1); !rest.empty();) {
        if (rest[0] != ' ') return false;
        rest.remove_prefix(1);
        const std::string_view parameter = rest.substr(0, rest.find(' '));
        rest.remove_prefix(parameter.size());
        const auto equals = parameter.find('=');
        const std::string_view keyword = parameter.substr(0, equals);
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) return false;
        if (equals == std::string_view::npos) continue;
        const std::string_view value = parameter.substr(equals + 1);
        if (!IsXtext(value)) return false;
        if (keyword == "SIZE" && value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    }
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
    if (line.starts_with("AUTH XOAUTH2 ") || line.starts_with("AUTH OAUTHBEARER "))
        return IsBase64Line(line.substr(line.find(' ', 5) + 1));
    const bool challenged = previous.starts_with("AUTH LOGIN") || previous.starts_with("AUTH XOAUTH2 ") ||
                            previous.starts_with("AUTH OAUTHBEARER ");
    if (challenged || (!previous.empty() && IsBase64Line(previous.substr(0, previous.size() - 2))))
        if (IsBase64Line(line)) return true;
    if (line.starts_with("MAIL FROM:<"))
        return HasParameters(line, {"SIZE", "BODY", "SMTPUTF8", "RET", "ENVID", "REQUIRETLS"});
    return line.starts_with("RCPT TO:<") && HasParameters(line, {"NOTIFY", "ORCPT"});
}

// MAIL FROM, RCPT TO lines and DATA last (without DATA when the message goes in BDAT
// chunks), each a command line: a pipelined batch.
int BatchLines(std::string_view text, bool chunking) {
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
    if (chunking) return !dataLast && lines >= 2 ? lines : 0;
    return dataLast && lines >= 3 ? lines : 0;
}

// A line of the EHLO reply after the first whose keyword (the first word from the fifth
// character, words split at white space and "=", any case) is `keyword`.
bool Offers(std::string_view reply, std::string_view keyword) {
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
        if (word == keyword) return true;
    }
    return false;
}

// The code of a reply as SMTP has it (RFC 5321, 4.2): every line three digits 2-5, 0-5,
// 0-9 and then a blank, "-" (all but the last line) or its end, one code on every line;
// -1 for anything else. Written apart from the control's reader, from the RFC.
int StrictCode(std::string_view text) {
    int code = -1;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos || end + 1 == text.size();
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '5' || line[2] < '0' ||
            line[2] > '9')
            return -1;
        const int number = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (code != -1 && number != code) return -1;
        code = number;
        const char next = line.size() > 3 ? line[3] : '\0';
        if (last ? !(next == ' ' || line.size() == 3) : next != '-') return -1;
    }
    return code;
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
    replyText_.clear();
    replyBytes_ = 0;
    replyOpen_ = false;
    firstLine_ = true;
}

void ProtocolChecker::TlsStarted() {
    if (phase_ != Phase::Commands) Broken("TLS started outside the commands", "");
    // After STARTTLS its 220 must have answered; TLS from the first byte comes before any.
    if (!lastCommand_.empty() && (lastCommand_ != "STARTTLS\r\n" || answered_ == 0))
        Broken("TLS started without a 220 to STARTTLS", lastCommand_);
    StartStream();
    // What came in plaintext after the go-ahead is discarded unseen: it silences nothing.
    silencing_.clear();
    phase_ = Phase::Handshake;
}

void ProtocolChecker::Handshaken(bool established) {
    if (phase_ != Phase::Handshake) return;
    phase_ = established ? Phase::Commands : Phase::Closed;
    // After STARTTLS the client speaks first (EHLO); from the first byte the greeting comes.
    answered_ = lastCommand_.empty() ? 0 : 1;
}

void ProtocolChecker::ServerClosed() { phase_ = Phase::Closed; }

// The control handles an arrival's replies in turn, and may answer those before the one that
// silences the connection; from the next event on it sends nothing.
void ProtocolChecker::ArrivalHandled() {
    if (silenced_.empty()) silenced_ = std::exchange(silencing_, {});
}

void ProtocolChecker::ServerSent(std::string_view bytes) {
    for (const char c : bytes) {
        if (!replyOpen_) {
            replyOpen_ = true;
            replyAnswers_ = written_ >= awaitedEnd_;
            openedAt_ = queued_;
            writtenAtOpen_ = written_;
            firstLine_ = true;
            replyBytes_ = 0;
        }
        if (++replyBytes_ == 64 * 1024 + 1 && silencing_.empty()) silencing_ = "a reply longer than 64 KiB";
        line_ += c;
        if (c != '\n') continue;
        if (replyBytes_ <= 64 * 1024) replyText_ += line_;  // a longer one silences the connection anyway
        if (firstLine_) code_ = CodeOf(line_);
        firstLine_ = false;
        const bool continued = line_.size() >= 5 && line_[3] == '-';
        if (!continued) ReplyComplete();
        line_.clear();
    }
}

std::string ProtocolChecker::AwaitedCommand() const {
    std::size_t start = 0;
    for (int line = 0; line < answered_; ++line) {
        const auto end = lastCommand_.find("\r\n", start);
        if (end == std::string::npos || end + 2 >= lastCommand_.size()) break;
        start = end + 2;
    }
    return lastCommand_.substr(start, lastCommand_.find("\r\n", start) - start);
}

bool ProtocolChecker::Expected(std::string_view command, int code) {
    if (command.empty()) return code == 220;  // the greeting
    if (command.starts_with("HELO ") || command.starts_with("EHLO ") || command.starts_with("MAIL FROM:") ||
        command == "RSET")
        return code == 250;
    if (command.starts_with("RCPT TO:")) return code == 250 || code == 251;
    if (command == "DATA") return code == 354;
    if (command == "AUTH LOGIN") return code == 334;
    if (command.starts_with("AUTH PLAIN ")) return code == 235;
    // A refused STARTTLS or message is answered by QUIT; AUTH steps and their base64 answers
    // take 334 or 235 in turn.
    return true;
}

void ProtocolChecker::ReplyComplete() {
    replyOpen_ = false;
    const std::string text = std::exchange(replyText_, {});
    if (phase_ == Phase::Message) silencing_ = "a reply during the message data";
    if (phase_ == Phase::Chunks) {
        // Once the LAST chunk or a refused one has every reply, the transaction is over and
        // a reply answers nothing; until then one that no chunk awaits breaks the protocol.
        if (chunkEnds_.empty() && (lastChunkSent_ || chunkRefused_)) return;
        const bool answers = !chunkEnds_.empty() && writtenAtOpen_ >= chunkEnds_.front();
        if (!answers) silencing_ = "a reply before its chunk was written";
        if (answers) ChunkReply(StrictCode(text));
        return;
    }
    // A reply that began before the awaited command was even queued cannot answer it.
    if (!replyAnswers_ || openedAt_ < awaitedEnd_) return;
    if (answered_ < needed_ && phase_ == Phase::Commands) {
        const int code = StrictCode(text);
        if (code == -1) silencing_ = "a reply that is no SMTP reply";
        // Once a command of a batch is refused the others' replies only count.
        if (code != -1 && code < 400 && code != 221 && !batchRefused_ && !Expected(AwaitedCommand(), code))
            silencing_ = "a reply the command cannot have";
        if (code >= 400) batchRefused_ = true;
    }
    ++answered_;
    // The first 250 to EHLO is its answer (the control ignores other codes there).
    if (lastCommand_.starts_with("EHLO ") && code_ == 250 && !ehloAnswered_) {
        ehloAnswered_ = true;
        pipeliningOffered_ = Offers(text, "PIPELINING");
        chunkingOffered_ = Offers(text, "CHUNKING");
        dsnOffered_ = Offers(text, "DSN");
        requireTlsOffered_ = Offers(text, "REQUIRETLS");
    }
    if (lastCommand_.ends_with("DATA\r\n") && answered_ == needed_ && phase_ == Phase::Commands && code_ == 354) {
        phase_ = Phase::Message;
        dataTail_ = "\r\n";
    }
    if (endOfDataSent_ && messageReply_ == -1) messageReply_ = code_;
}

void ProtocolChecker::ClientWritten(std::uint64_t total) {
    if (total < written_ || total > queued_) Broken("written count out of order", std::to_string(total));
    written_ = total;
}

// A chunk's reply, in turn: a refusal stops the chunks; a positive code other than 250
// breaks the protocol (after the LAST chunk it is answered by QUIT); the LAST chunk's reply
// is the message's.
void ProtocolChecker::ChunkReply(int code) {
    chunkEnds_.pop_front();
    if (code == -1) silencing_ = "a reply that is no SMTP reply";
    if (code >= 400) chunkRefused_ = true;
    if (code != -1 && code < 400 && code != 250 && code != 221 && !lastChunkSent_ && !chunkRefused_)
        silencing_ = "a reply the chunk cannot have";
    if (lastChunkSent_ && chunkEnds_.empty()) messageReply_ = code;
}

// A BDAT command or the octets of the chunk it announced; false for a command after them.
bool ProtocolChecker::ChunkSent(std::string_view text) {
    if (chunkLeft_ > 0) {
        if (text.size() > chunkLeft_) Broken("more octets than the chunk declared", text.substr(0, 40));
        chunkLeft_ -= text.size();
        if (chunkLeft_ == 0) chunkEnds_.push_back(queued_);
        return true;
    }
    if (!text.starts_with("BDAT ")) {
        if (!chunkEnds_.empty()) Broken("command before every chunk was answered", text);
        phase_ = Phase::Commands;
        answered_ = needed_ = 0;
        return false;
    }
    if (chunkRefused_) Broken("chunk after a refused chunk", text);
    if (lastChunkSent_) Broken("chunk after the LAST one", text);
    std::string_view size = text.substr(5);
    if (!size.ends_with("\r\n")) Broken("BDAT command without its line end", text);
    size.remove_suffix(2);
    if (size.ends_with(" LAST")) {
        size.remove_suffix(5);
        lastChunkSent_ = endOfDataSent_ = true;
        messageReply_ = -1;
    }
    if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string_view::npos)
        Broken("BDAT size not a number", text);
    chunkLeft_ = std::stoull(std::string(size));
    if (chunkLeft_ == 0) chunkEnds_.push_back(queued_);
    return true;
}

void ProtocolChecker::ClientSent(std::string_view text) {
    if (destroyed_) Broken("sent after the control was destroyed", text);
    if (phase_ == Phase::AfterQuit) Broken("sent after QUIT", text);
    if (phase_ == Phase::Closed) Broken("sent after the connection closed", text);
    if (phase_ == Phase::Handshake) Broken("sent during the TLS handshake", text);
    if (!silenced_.empty()) Broken(("sent after " + silenced_).c_str(), text);
    queued_ += text.size();
    if (phase_ == Phase::Commands && text.starts_with("BDAT ")) {
        if (!(pipeliningOffered_ && chunkingOffered_)) Broken("BDAT without CHUNKING and PIPELINING offered", text);
        if (answered_ < needed_) Broken("BDAT before the batch was answered", text);
        phase_ = Phase::Chunks;
        chunkEnds_.clear();
        lastChunkSent_ = chunkRefused_ = false;
    }
    if (phase_ == Phase::Chunks && ChunkSent(text)) return;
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
    const int batch = pipeliningOffered_ ? BatchLines(text, chunkingOffered_) : 0;
    if (batch == 0 && !IsCommandLine(text, lastCommand_)) Broken("message data outside the data phase", text);
    const bool envelope = text.starts_with("MAIL FROM:") || text.starts_with("RCPT TO:");
    const auto carries = [&](std::string_view parameter) { return envelope && text.find(parameter) != text.npos; };
    if (!dsnOffered_ && (carries(" RET=") || carries(" ENVID=") || carries(" NOTIFY=") || carries(" ORCPT=")))
        Broken("a DSN parameter without DSN offered", text);
    if (!requireTlsOffered_ && carries(" REQUIRETLS")) Broken("REQUIRETLS without the offer", text);
    // RFC 2920: QUIT may end the group that the end of data leads; the message's reply comes first.
    if (text == "QUIT\r\n" && pipeliningOffered_ && lastCommand_ == "MESSAGE" && answered_ == 0) {
        needed_ = 2;
        lastCommand_ = "MESSAGE\r\nQUIT\r\n";
        phase_ = Phase::AfterQuit;
        return;
    }
    if (answered_ < needed_) Broken("command before the previous one was answered", text);
    answered_ = 0;
    ehloAnswered_ = false;
    batchRefused_ = false;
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
