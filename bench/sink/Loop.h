// One epoll loop of the sink: its own listening socket on the shared port (SO_REUSEPORT,
// so the kernel spreads new connections over the loops) and the connections it accepted.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "bench/sink/Connection.h"
#include "bench/sink/Tally.h"

namespace sink {

class Loop {
public:
    // Listens on 127.0.0.1:port (0: a free port, then Port() tells which).
    Loop(int port, SSL_CTX* tls, Tally& tally);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    int Port() const { return port_; }
    // Serves until stop is set (looked at every 50 ms).
    void Run(const std::atomic<bool>& stop);

private:
    void Accept();
    void Serve(int fd);
    void Watch(int fd, std::uint32_t events, bool added);

    int listener_ = -1, epoll_ = -1, port_ = 0;
    SSL_CTX* const tls_;
    Tally& tally_;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace sink
