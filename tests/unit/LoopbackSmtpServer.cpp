#include "LoopbackSmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <csignal>
#include <cerrno>

namespace tolvane::testing {

SSL_CTX* ServerContext() {
    static SSL_CTX* const context = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(made, cert);
        SSL_CTX_use_PrivateKey(made, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        return made;
    }();
    return context;
}

int ListenOnLoopback(int& port, int receiveBuffer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

LoopbackSmtpServer::LoopbackSmtpServer(ServerPlan plan) : plan_(std::move(plan)) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes with write(2): a client gone must not end the test
    listener_ = ListenOnLoopback(port_);
    if (plan_.tls != ServerTls::None) ServerContext();
    thread_ = std::thread([this] { Serve(); });
}

LoopbackSmtpServer::~LoopbackSmtpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void LoopbackSmtpServer::Serve() {
    for (std::size_t i = 0; i <= plan_.then.size() && Accept(); ++i) {
        end_ = i == 0 ? plan_.end : plan_.then[i - 1];
        ++connections_;
        Converse();
        Drop(false);
        buffer_.clear();
    }
}

// The next connection, within 10 s.
bool LoopbackSmtpServer::Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    for (int i = 0; i < 1000 && !stop_; ++i)
        if (::poll(&waiting, 1, 10) == 1) break;
    if (stop_ || !(waiting.revents & POLLIN)) return false;
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return false;
    const timeval limit{0, 100 * 1000};  // reads wake up to see stop_
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
}

void LoopbackSmtpServer::Converse() {
    if (plan_.tls == ServerTls::Implicit && !SecureConnection()) return;
    if (!Write("220 loopback ESMTP\r\n")) return;
    std::string line;
    while (ReadLine(line)) {
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO") {
            const bool offer = plan_.tls == ServerTls::StartTls && !ssl_;
            if (!Write(offer ? "250-loopback\r\n250 STARTTLS\r\n" : "250 loopback\r\n")) return;
        } else if (verb == "STAR") {
            if (!Write("220 go ahead\r\n" + plan_.afterGoAhead) || !SecureConnection()) return;
        } else if (verb == "RCPT" && end_ == ServerEnd::Defer451) {
            if (!Write("451 4.7.1 try again later\r\n")) return;
        } else if (verb == "DATA") {
            if (!Write("354 go\r\n") || !ReadMessage()) return;
        } else if (verb == "QUIT") {
            quit_ = true;
            if (end_ == ServerEnd::AcceptThenReset) return Drop(true);
            Write("221 bye\r\n");
            return;
        } else if (!Write("250 ok\r\n")) {
            return;
        }
    }
}

// The message data up to the end-of-data line, or the planned end after failAfter bytes.
bool LoopbackSmtpServer::ReadMessage() {
    std::string tail;
    for (;;) {
        const bool reads = end_ == ServerEnd::Accept || end_ == ServerEnd::AcceptThenReset || end_ == ServerEnd::Silent;
        if (!reads && dataBytes_ >= plan_.failAfter) {
            if (end_ == ServerEnd::Refuse554) {
                // The client may still be sending data; a QUIT after its end is answered.
                Write("554 no\r\n");
                while (Receive()) {
                    if (buffer_.starts_with("QUIT\r\n") || buffer_.find("\r\nQUIT\r\n") != std::string::npos) {
                        Write("221 bye\r\n");
                        break;
                    }
                    if (buffer_.size() > 8) buffer_.erase(0, buffer_.size() - 8);
                }
            }
            Drop(end_ == ServerEnd::Reset);
            return false;
        }
        if (buffer_.empty() && !Receive()) return false;
        const std::size_t take = reads ? buffer_.size() : std::min(buffer_.size(), plan_.failAfter - dataBytes_);
        tail += buffer_.substr(0, take);
        buffer_.erase(0, take);
        dataBytes_ += take;
        if (const auto end = tail.find("\r\n.\r\n"); end != std::string::npos) {
            if (end_ == ServerEnd::Silent) {
                while (Receive()) buffer_.clear();
                return false;
            }
            buffer_ = tail.substr(end + 5) + buffer_;
            accepted_ = Write("250 queued\r\n");
            messages_ += accepted_ ? 1 : 0;
            return accepted_;
        }
        if (tail.size() > 4) tail.erase(0, tail.size() - 4);
    }
}

bool LoopbackSmtpServer::ReadLine(std::string& line) {
    for (;;) {
        if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return true;
        }
        if (!Receive()) return false;
    }
}

// Appends what arrives; false once the client has gone, the connection failed or the
// test ends.
bool LoopbackSmtpServer::Receive() {
    std::array<char, 64 * 1024> chunk;
    while (!stop_ && connection_ >= 0) {
        const int n = ssl_ ? SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()))
                           : static_cast<int>(::recv(connection_, chunk.data(), chunk.size(), 0));
        if (n > 0) {
            buffer_.append(chunk.data(), static_cast<std::size_t>(n));
            return true;
        }
        const bool timedOut =
            ssl_ ? SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (!timedOut) return false;
    }
    return false;
}

bool LoopbackSmtpServer::Write(const std::string& text) {
    if (connection_ < 0) return false;
    if (ssl_) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(connection_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool LoopbackSmtpServer::SecureConnection() {
    ssl_ = SSL_new(ServerContext());
    SSL_set_fd(ssl_, connection_);
    for (int i = 0; i < 100 && !stop_; ++i) {
        const int done = SSL_accept(ssl_);
        if (done == 1) return true;
        if (SSL_get_error(ssl_, done) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
}

void LoopbackSmtpServer::Drop(bool reset) {
    if (connection_ < 0) return;
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    ::close(connection_);
    connection_ = -1;
}

}  // namespace tolvane::testing
