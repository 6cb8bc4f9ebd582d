#include "bench/sink/Dialogue.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sink {

namespace {

// A command line longer than this (RFC 5321 allows 512) ends the connection.
constexpr std::size_t MaxCommandLine = 4096;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

}  // namespace

After Dialogue::Feed(std::string_view input, std::string& out) {
    pending_.append(input);
    std::size_t pos = 0;
    After after = After::Continue;
    while (after == After::Continue) {
        if (mode_ == Mode::Data) {
            pos = TakeData(pos, out);
            if (mode_ == Mode::Data) break;
            continue;
        }
        const std::size_t end = pending_.find('\n', pos);
        if (end == std::string::npos) break;
        std::string_view line(pending_.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        after = Line(line, out);
    }
    if (after == After::StartTls) {
        pending_.clear();  // plaintext sent after STARTTLS is not part of the secured dialogue
        return after;
    }
    pending_.erase(0, pos);
    if (after == After::Continue && mode_ != Mode::Data && pending_.size() > MaxCommandLine) {
        out += "500 5.5.2 Line too long\r\n";
        return After::Close;
    }
    return after;
}

void Dialogue::Secured() {
    secured_ = true;
    greeted_ = false;
    pending_.clear();
    mode_ = Mode::Command;
    ResetTransaction();
}

// Counts and drops message lines until the end line ".", keeping at most the two bytes of
// a line begun that could still be it.
std::size_t Dialogue::TakeData(std::size_t pos, std::string& out) {
    const char* data = pending_.data();
    const std::size_t size = pending_.size();
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', size - pos);
        if (found == nullptr) {
            const std::size_t rest = size - pos;
            if (lineStart_ && rest <= 2) return pos;
            dataBytes_ += rest;
            lineStart_ = false;
            return size;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
        if (lineStart_ && end - pos == 3 && data[pos] == '.' && data[pos + 1] == '\r') {
            ++messages_;
            out += "250 2.0.0 Ok: queued\r\n";
            mode_ = Mode::Command;
            ResetTransaction();
            return end;
        }
        dataBytes_ += end - pos;
        lineStart_ = true;
        pos = end;
    }
    return pos;
}

After Dialogue::Line(std::string_view line, std::string& out) {
    if (mode_ != Mode::Command) {  // a line answering AUTH's 334
        if (line == "*") {
            out += "501 5.7.0 Authentication cancelled\r\n";
            mode_ = Mode::Command;
        } else if (mode_ == Mode::AuthLoginUser) {
            out += "334 UGFzc3dvcmQ6\r\n";
            mode_ = Mode::AuthLoginPassword;
        } else {
            out += "235 2.7.0 Authentication successful\r\n";
            authenticated_ = true;
            mode_ = Mode::Command;
        }
        return After::Continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return Command(verb, argument, out);
}

After Dialogue::Command(std::string_view verb, std::string_view argument, std::string& out) {
    if (SameText(verb, "EHLO") || SameText(verb, "HELO")) {
        if (argument.empty()) {
            out += "501 5.5.4 Syntax: EHLO hostname\r\n";
            return After::Continue;
        }
        greeted_ = true;
        ResetTransaction();
        if (SameText(verb, "HELO")) {
            out += "250 sink.localhost\r\n";
            return After::Continue;
        }
        out +=
            "250-sink.localhost\r\n250-PIPELINING\r\n250-SIZE "
            "2000000000\r\n250-8BITMIME\r\n250-ENHANCEDSTATUSCODES\r\n";
        out += secured_ ? "250 AUTH PLAIN LOGIN\r\n" : tlsAvailable_ ? "250 STARTTLS\r\n" : "250 HELP\r\n";
    } else if (SameText(verb, "MAIL")) {
        if (!greeted_ || mail_)
            out += "503 5.5.1 Error: send HELO/EHLO first, one MAIL per transaction\r\n";
        else if (!StartsWithText(argument, "FROM:"))
            out += "501 5.5.4 Syntax: MAIL FROM:<address>\r\n";
        else {
            mail_ = true;
            out += "250 2.1.0 Ok\r\n";
        }
    } else if (SameText(verb, "RCPT")) {
        if (!mail_)
            out += "503 5.5.1 Error: need MAIL command\r\n";
        else if (!StartsWithText(argument, "TO:"))
            out += "501 5.5.4 Syntax: RCPT TO:<address>\r\n";
        else {
            ++recipients_;
            out += "250 2.1.5 Ok\r\n";
        }
    } else if (SameText(verb, "DATA")) {
        if (recipients_ == 0)
            out += "503 5.5.1 Error: need RCPT command\r\n";
        else {
            out += "354 End data with <CR><LF>.<CR><LF>\r\n";
            mode_ = Mode::Data;
            lineStart_ = true;
        }
    } else if (SameText(verb, "RSET")) {
        ResetTransaction();
        out += "250 2.0.0 Ok\r\n";
    } else if (SameText(verb, "NOOP")) {
        out += "250 2.0.0 Ok\r\n";
    } else if (SameText(verb, "QUIT")) {
        out += "221 2.0.0 Bye\r\n";
        return After::Close;
    } else if (SameText(verb, "STARTTLS")) {
        if (secured_ || !tlsAvailable_)
            out += "503 5.5.1 Error: TLS not available\r\n";
        else {
            out += "220 2.0.0 Ready to start TLS\r\n";
            return After::StartTls;
        }
    } else if (SameText(verb, "AUTH")) {
        Auth(argument, out);
    } else {
        out += "502 5.5.2 Error: command not recognized\r\n";
    }
    return After::Continue;
}

// Any credentials are taken, over TLS only.
void Dialogue::Auth(std::string_view argument, std::string& out) {
    const std::size_t space = argument.find(' ');
    const std::string_view mechanism = argument.substr(0, space);
    const bool initial = space != std::string_view::npos && space + 1 < argument.size();
    if (!secured_)
        out += "538 5.7.11 Encryption required for requested authentication mechanism\r\n";
    else if (authenticated_ || mail_)
        out += "503 5.5.1 Error: already authenticated or in a transaction\r\n";
    else if (SameText(mechanism, "PLAIN")) {
        if (initial) {
            authenticated_ = true;
            out += "235 2.7.0 Authentication successful\r\n";
        } else {
            out += "334 \r\n";
            mode_ = Mode::AuthPlain;
        }
    } else if (SameText(mechanism, "LOGIN")) {
        out += initial ? "334 UGFzc3dvcmQ6\r\n" : "334 VXNlcm5hbWU6\r\n";
        mode_ = initial ? Mode::AuthLoginPassword : Mode::AuthLoginUser;
    } else {
        out += "504 5.5.4 Unrecognized authentication type\r\n";
    }
}

void Dialogue::ResetTransaction() {
    mail_ = false;
    recipients_ = 0;
}

}  // namespace sink
