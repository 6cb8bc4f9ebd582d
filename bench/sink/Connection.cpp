#include "bench/sink/Connection.h"

#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sink {

Connection::Connection(int fd, SSL_CTX* tls, Tally& tally)
    : fd_(fd), tls_(tls), tally_(tally), dialogue_(tls != nullptr), out_(Dialogue::Greeting), blockedOn_(EPOLLOUT) {
    tally_.connections.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
}

bool Connection::Handle() {
    char buffer[64 * 1024];
    for (;;) {
        if (written_ < out_.size()) {
            const Io flushed = Flush();
            if (flushed != Io::Done) return flushed == Io::WouldBlock;
            if (!Apply(after_)) return false;
        }
        std::size_t got = 0;
        const Io received = Receive(buffer, sizeof buffer, got);
        if (received != Io::Done) return received == Io::WouldBlock;
        const std::uint64_t messages = dialogue_.Messages(), bytes = dialogue_.DataBytes();
        after_ = dialogue_.Feed(std::string_view(buffer, got), out_);
        tally_.messages.fetch_add(dialogue_.Messages() - messages, std::memory_order_relaxed);
        tally_.bytes.fetch_add(dialogue_.DataBytes() - bytes, std::memory_order_relaxed);
        if (written_ == out_.size() && !Apply(after_)) return false;
    }
}

// Once the replies are out: close after QUIT, or begin TLS after STARTTLS's 220.
bool Connection::Apply(After after) {
    after_ = After::Continue;
    out_.clear();
    written_ = 0;
    if (after == After::Close) return false;
    if (after == After::StartTls) {
        ssl_ = SSL_new(tls_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_accept_state(ssl_);
        dialogue_.Secured();
    }
    return true;
}

Connection::Io Connection::Receive(char* buffer, std::size_t size, std::size_t& got) {
    if (ssl_ != nullptr) {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Io::Done;
        }
        return Blocked(SSL_get_error(ssl_, n));
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Io::Done;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        blockedOn_ = EPOLLIN;
        return Io::WouldBlock;
    }
    return Io::Ended;
}

Connection::Io Connection::Flush() {
    while (written_ < out_.size()) {
        const char* data = out_.data() + written_;
        const std::size_t size = out_.size() - written_;
        if (ssl_ != nullptr) {
            const int n = SSL_write(ssl_, data, static_cast<int>(size));
            if (n <= 0) return Blocked(SSL_get_error(ssl_, n));
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            blockedOn_ = EPOLLOUT;
            return Io::WouldBlock;
        }
        if (n < 0) return Io::Ended;
        written_ += static_cast<std::size_t>(n);
    }
    return Io::Done;
}

Connection::Io Connection::Blocked(int sslError) {
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        blockedOn_ = sslError == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
        return Io::WouldBlock;
    }
    ERR_clear_error();  // a failed handshake or a reset: this connection only
    return Io::Ended;
}

}  // namespace sink
