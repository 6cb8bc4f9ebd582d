#pragma once
// An SMTP server on 127.0.0.1 for tests of the Asio runtime: one thread, one connection at a
// time (a first, then one for each further end planned), plain, TLS from the first byte or
// STARTTLS (a self-signed certificate made once), and a chosen end for each: it accepts the
// message (and may then reset the connection at QUIT instead of answering it), refuses every
// recipient with 451, or
// after `failAfter` bytes of message data it refuses with 554, closes the connection or
// resets it, or it reads the whole message and never answers. Every read and wait is bounded.
#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

// A self-signed P-256 certificate for 127.0.0.1, made once per process (also for tests'
// own TLS peers).
SSL_CTX* ServerContext();
// A socket listening on 127.0.0.1 at a free port (written to `port`), backlog 1; a
// `receiveBuffer` above 0 is set on it, so that its connection inherits it.
int ListenOnLoopback(int& port, int receiveBuffer = 0);

enum class ServerTls { None, Implicit, StartTls };
// TlsLifetimeTest picks its ends by number, from 1 to 3: new ones go last.
enum class ServerEnd { Accept, Refuse554, Close, Reset, Silent, AcceptThenReset, Defer451 };

struct ServerPlan {
    ServerTls tls = ServerTls::None;
    ServerEnd end = ServerEnd::Accept;
    std::size_t failAfter = 0;    // bytes of message data before the end
    std::string afterGoAhead;     // plaintext sent with the 220 to STARTTLS
    std::vector<ServerEnd> then;  // the ends of the further connections, in turn
};

class LoopbackSmtpServer {
public:
    explicit LoopbackSmtpServer(ServerPlan plan);
    ~LoopbackSmtpServer();
    LoopbackSmtpServer(const LoopbackSmtpServer&) = delete;
    LoopbackSmtpServer& operator=(const LoopbackSmtpServer&) = delete;

    int Port() const { return port_; }
    std::size_t DataBytes() const { return dataBytes_; }  // message data received so far
    bool Accepted() const { return accepted_; }           // a whole message, answered 250
    int Messages() const { return messages_; }            // messages answered 250
    bool SawQuit() const { return quit_; }
    int Connections() const { return connections_; }  // accepted so far

private:
    void Serve();
    bool Accept();
    void Converse();
    bool ReadMessage();
    bool ReadLine(std::string& line);
    bool Receive();
    bool Write(const std::string& text);
    bool SecureConnection();
    void Drop(bool reset);

    ServerPlan plan_;
    ServerEnd end_ = ServerEnd::Accept;  // the current connection's
    int listener_ = -1, connection_ = -1, port_ = 0;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::atomic<std::size_t> dataBytes_{0};
    std::atomic<int> messages_{0}, connections_{0};
    std::atomic<bool> accepted_{false}, quit_{false}, stop_{false};
    std::thread thread_;
};

}  // namespace tolvane::testing
