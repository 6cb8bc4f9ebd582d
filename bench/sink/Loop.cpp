#include "bench/sink/Loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sink {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Loop::Loop(int port, SSL_CTX* tls, Tally& tally) : tls_(tls), tally_(tally) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) Fail("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (::listen(listener_, 4096) != 0) Fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Fail("epoll_create1");
    Watch(listener_, EPOLLIN, true);
}

Loop::~Loop() {
    connections_.clear();
    ::close(epoll_);
    ::close(listener_);
}

void Loop::Run(const std::atomic<bool>& stop) {
    epoll_event events[256];
    while (!stop.load(std::memory_order_relaxed)) {
        const int n = ::epoll_wait(epoll_, events, 256, 50);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == listener_)
                Accept();
            else
                Serve(events[i].data.fd);
        }
    }
}

void Loop::Accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, or a connection that went before it was taken
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections_.emplace(fd, std::make_unique<Connection>(fd, tls_, tally_));
        Watch(fd, EPOLLIN, true);
        Serve(fd);  // the greeting
    }
}

void Loop::Serve(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    if (!found->second->Handle()) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        connections_.erase(found);
        return;
    }
    Watch(fd, found->second->Interest(), false);
}

void Loop::Watch(int fd, std::uint32_t events, bool added) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
}

}  // namespace sink
