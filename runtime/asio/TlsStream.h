#pragma once
// TLS, client side, straight on a connected socket's descriptor: OpenSSL receives and sends
// through a BIO of recv(2) and send(2) on the descriptor itself, so a record is encrypted
// into OpenSSL's buffer and sent from there, with no memory BIO pair and no copies between.
//
// Each operation tries at once and, when OpenSSL wants the socket readable or writable,
// waits for that with socket.async_wait and tries again. Handlers are posted when their
// operations end, so they run in that order and never inside the call that starts one.
// One read, one write (or the handshake) may be in flight at a time. As with Asio's
// streams, the stream and its socket must outlive every pending operation (the caller's
// handler holds their owner); once the socket is closed a pending operation ends with
// operation_aborted and none touches the descriptor again, which by then may belong to
// another connection.
//
// Errors as Asio's SSL stream gives them: OpenSSL's first error in Asio's SSL category,
// close_notify as eof, and the socket's own errors (a reset, a broken pipe) as system
// errors. The peer's end of the stream without close_notify counts as its close (eof), as
// it does for the session, which takes no reply cut short as an answer.
//
// Shutdown sends close_notify before the connection closes, when that needs no wait.
#include <openssl/ssl.h>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

#include <tolvane/smtp/Socket.h>

namespace tolvane {

class TlsStream {
public:
    // The descriptor's state as the BIO sees it.
    struct Descriptor {
        int fd = -1;
        int error = 0;        // errno of the last failed recv or send
        bool eof = false;     // the peer closed its end
        std::string opening;  // the first bytes received, up to kTlsOpeningBytes
    };

    TlsStream(asio::ip::tcp::socket& socket, SSL_CTX* context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Sends close_notify if it can go at once: not before the handshake has ended, after a
    // failure, or while a write waits (a record may be half sent). Never blocks.
    void Shutdown();

    using executor_type = asio::ip::tcp::socket::executor_type;
    executor_type get_executor() { return socket_.get_executor(); }
    SSL* native_handle() { return ssl_; }
    // What the peer sent first, as OpenSSL received it: a TLS record's header, or the
    // plaintext of a peer that does not speak TLS.
    const std::string& Opening() const { return descriptor_.opening; }

    // Handler: void(const std::error_code&).
    template <class Handler>
    void async_handshake(Handler&& handler) {
        Start({Kind::Handshake, nullptr, 0},
              [handler = std::forward<Handler>(handler)](const std::error_code& error, std::size_t) mutable {
                  handler(error);
              });
    }

    // Reads what is there, at least one byte. Handler: void(const std::error_code&, std::size_t).
    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        const asio::mutable_buffer buffer = *asio::buffer_sequence_begin(buffers);
        Start({Kind::Read, static_cast<char*>(buffer.data()), buffer.size()}, std::forward<Handler>(handler));
    }

    // Writes the whole first buffer unless an error comes first (a write_some that writes
    // all: the fewest wake-ups). Handler: void(const std::error_code&, std::size_t).
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        const asio::const_buffer buffer = *asio::buffer_sequence_begin(buffers);
        Start({Kind::Write, static_cast<char*>(const_cast<void*>(buffer.data())), buffer.size()},
              std::forward<Handler>(handler));
    }

private:
    enum class Kind { Handshake, Read, Write };
    enum class Step { Done, WantRead, WantWrite };
    struct Operation {
        Kind kind;
        char* data;  // written only by reads
        std::size_t size;
        std::size_t done = 0;
    };

    // Tries the operation from where it stands: done (`error` set on failure), or the
    // socket readiness it needs first. Attempt also notes whether a write waits.
    Step Attempt(Operation& operation, std::error_code& error);
    Step Try(Operation& operation, std::error_code& error);
    std::error_code Failure(int sslError);

    template <class Handler>
    void Start(Operation operation, Handler&& handler) {
        std::error_code error;
        const Step step = Attempt(operation, error);
        if (step == Step::Done) return Complete(std::forward<Handler>(handler), error, operation.done);
        Wait(step, operation, std::forward<Handler>(handler));
    }

    // Waits for what the last attempt needed, then tries again.
    template <class Handler>
    void Wait(Step step, Operation operation, Handler&& handler) {
        socket_.async_wait(step == Step::WantRead ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                           [this, operation, handler = std::forward<Handler>(handler)](std::error_code error) mutable {
                               const Step next = error ? Step::Done : Attempt(operation, error);
                               if (next == Step::Done) return Complete(std::move(handler), error, operation.done);
                               Wait(next, operation, std::move(handler));
                           });
    }

    // Handlers run in the order their operations ended, each after those before it: a
    // read that ends after a write (its bytes perhaps the answer to what was written) is
    // reported after that write, never ahead of it.
    template <class Handler>
    void Complete(Handler&& handler, const std::error_code& error, std::size_t n) {
        asio::post(socket_.get_executor(),
                   [handler = std::forward<Handler>(handler), error, n]() mutable { handler(error, n); });
    }

    asio::ip::tcp::socket& socket_;
    Descriptor descriptor_;
    SSL* ssl_;
    bool writeWaits_ = false;  // a write wants the socket again before it can go on
    bool failed_ = false;      // OpenSSL or the socket failed: no more alerts
};

}  // namespace tolvane
