/*
 * Plays the server's side of one TLS connection and finds out how the client ended it. The
 * constructor listens, then starts a thread on Serve, which accepts, shakes hands, ends its own
 * side if asked and reads on. Tell hands the result to the test's thread. Waits are cut into short
 * steps so that stop_ is noticed between them.
 */
#include "TlsEndPeer.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "LoopbackSmtpServer.h"

namespace tolvane::testing {

TlsEndPeer::TlsEndPeer(PeerEnd end) : end_(end) {
    std::signal(SIGPIPE, SIG_IGN);  // a client gone must not end the test
    listener_ = ListenOnLoopback(port_);
    ServerContext();
    thread_ = std::thread([this] { Serve(); });
}

TlsEndPeer::~TlsEndPeer() {
    stop_ = true;
    // The thread still uses listener_, so it is joined before the descriptor is closed.
    thread_.join();
    ::close(listener_);
}

void TlsEndPeer::Tell(const std::string& how) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientEnd_ = how;
    // Set after the text, so whoever sees Ended() true finds the result in ClientEnd().
    ended_ = true;
}

void TlsEndPeer::Serve() {
    pollfd waiting{listener_, POLLIN, 0};
    for (int i = 0; i < 2000 && !stop_; ++i)
        if (::poll(&waiting, 1, 10) == 1) break;
    if (stop_ || !(waiting.revents & POLLIN)) return Tell("no connection");
    const int connection = ::accept(listener_, nullptr, nullptr);
    const timeval limit{0, 100 * 1000};  // reads wake up to see stop_
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ServerContext());
    SSL_set_num_tickets(ssl, 0);  // nothing follows the handshake unless sent on purpose
    SSL_set_fd(ssl, connection);
    int accepted = 0;
    for (int i = 0; i < 100 && !stop_ && accepted != 1; ++i) {
        accepted = SSL_accept(ssl);
        if (accepted != 1 && SSL_get_error(ssl, accepted) != SSL_ERROR_WANT_READ) break;
    }
    if (accepted != 1) {
        Tell("no handshake");
    } else {
        if (end_ == PeerEnd::CloseNotify) SSL_shutdown(ssl);
        // Closes the sending direction only, so the client's own end can still be read.
        if (end_ == PeerEnd::EndOfStream) ::shutdown(connection, SHUT_WR);
        Tell(ReadToTheEnd(ssl));
    }
    SSL_free(ssl);
    ::close(connection);
}

// Reads for 10 s at most.
std::string TlsEndPeer::ReadToTheEnd(SSL* ssl) {
    char buffer[4096];
    for (int i = 0; i < 100 && !stop_; ++i) {
        // SSL_get_error also looks at this thread's error queue, where an older entry would
        // distort the result.
        ERR_clear_error();
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) continue;
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ) continue;
        if (error == SSL_ERROR_ZERO_RETURN) return "close_notify";
        const char* reason = ERR_reason_error_string(ERR_peek_error());
        return "SSL_get_error " + std::to_string(error) + (reason ? std::string(": ") + reason : std::string());
    }
    return "no end within 10 s";
}

}  // namespace tolvane::testing
