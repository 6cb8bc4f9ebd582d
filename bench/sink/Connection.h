// One accepted connection of the sink: a non-blocking socket, TLS after STARTTLS, and the
// dialogue. Each read is answered with one write of the replies it brought; while replies
// wait to be written no more is read, so a client that never reads cannot grow them.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "bench/sink/Dialogue.h"
#include "bench/sink/Tally.h"

namespace sink {

class Connection {
public:
    Connection(int fd, SSL_CTX* tls, Tally& tally);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads, answers and writes until the socket would block; false when the connection ends.
    bool Handle();
    // The epoll event that lets it go on (EPOLLIN or EPOLLOUT).
    std::uint32_t Interest() const { return blockedOn_; }

private:
    enum class Io { Done, WouldBlock, Ended };

    Io Receive(char* buffer, std::size_t size, std::size_t& got);
    Io Flush();
    bool Apply(After after);
    Io Blocked(int sslError);

    const int fd_;
    SSL_CTX* const tls_;
    SSL* ssl_ = nullptr;
    Tally& tally_;
    Dialogue dialogue_;
    std::string out_;
    std::size_t written_ = 0;
    After after_ = After::Continue;  // what follows once out_ is written
    std::uint32_t blockedOn_;
};

}  // namespace sink
