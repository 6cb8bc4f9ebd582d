// The SMTP dialogue of one sink connection, without I/O: it takes the bytes received,
// appends the replies to the output in the order of the commands (a pipelined batch gets
// its replies in one piece) and counts the messages it took and their octets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sink {

// What the connection does once the replies so far are written.
enum class After { Continue, StartTls, Close };

class Dialogue {
public:
    explicit Dialogue(bool tlsAvailable) : tlsAvailable_(tlsAvailable) {}

    static constexpr std::string_view Greeting = "220 sink.localhost ESMTP bench sink\r\n";

    After Feed(std::string_view input, std::string& out);
    // TLS is up: the client starts again with EHLO (RFC 3207), what came before is gone.
    void Secured();

    std::uint64_t Messages() const { return messages_; }
    // The octets between a DATA's 354 and its end line, as they came (dot-stuffed).
    std::uint64_t DataBytes() const { return dataBytes_; }

private:
    enum class Mode { Command, Data, AuthPlain, AuthLoginUser, AuthLoginPassword };

    std::size_t TakeData(std::size_t pos, std::string& out);
    After Line(std::string_view line, std::string& out);
    After Command(std::string_view verb, std::string_view argument, std::string& out);
    void Auth(std::string_view argument, std::string& out);
    void ResetTransaction();

    const bool tlsAvailable_;
    std::string pending_;
    Mode mode_ = Mode::Command;
    bool greeted_ = false, secured_ = false, authenticated_ = false, mail_ = false;
    bool lineStart_ = true;  // in DATA: the next byte begins a line
    int recipients_ = 0;
    std::uint64_t messages_ = 0, dataBytes_ = 0;
};

}  // namespace sink
