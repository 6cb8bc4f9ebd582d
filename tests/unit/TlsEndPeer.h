#pragma once
// A TLS server on 127.0.0.1 for one connection, OpenSSL on a thread of its own (the
// certificate of ServerContext): after the handshake it ends first, with close_notify or
// with the end of the stream, or waits; then it reads until the client's end and says how
// that came: "close_notify" (SSL_read gave 0 with SSL_ERROR_ZERO_RETURN) or what else.
// Every wait is bounded.
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::testing {

enum class PeerEnd { Waits, CloseNotify, EndOfStream };

class TlsEndPeer {
public:
    explicit TlsEndPeer(PeerEnd end);
    ~TlsEndPeer();
    TlsEndPeer(const TlsEndPeer&) = delete;
    TlsEndPeer& operator=(const TlsEndPeer&) = delete;

    int Port() const { return port_; }
    bool Ended() const { return ended_; }
    std::string ClientEnd() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clientEnd_;
    }

private:
    void Serve();
    std::string ReadToTheEnd(SSL* ssl);
    void Tell(const std::string& how);

    PeerEnd end_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false}, ended_{false};
    mutable std::mutex mutex_;
    std::string clientEnd_;
    std::thread thread_;
};

}  // namespace tolvane::testing
