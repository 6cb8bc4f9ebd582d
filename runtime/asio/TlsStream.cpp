#include "runtime/asio/TlsStream.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <cerrno>

namespace tolvane {
namespace {

using Descriptor = TlsStream::Descriptor;

Descriptor& Of(BIO* bio) { return *static_cast<Descriptor*>(BIO_get_data(bio)); }

// Never blocks, whatever the descriptor's mode; MSG_NOSIGNAL makes a write to a closed peer
// an error (EPIPE) instead of a SIGPIPE, which OpenSSL's own socket BIO, writing with
// write(2), would raise in the host's process.
int Send(BIO* bio, const char* data, std::size_t size, std::size_t* sent) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(Of(bio).fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        *sent = static_cast<std::size_t>(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        Of(bio).error = errno;
    return 0;
}

int Receive(BIO* bio, char* data, std::size_t size, std::size_t* received) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(Of(bio).fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
        *received = static_cast<std::size_t>(n);
        std::string& opening = Of(bio).opening;
        opening.append(data, std::min(*received, kTlsOpeningBytes - opening.size()));
        return 1;
    }
    if (n == 0)
        Of(bio).eof = true;
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    else
        Of(bio).error = errno;
    return 0;
}

// OpenSSL flushes after each flight of handshake messages and asks whether the peer has
// closed (an end without close_notify is then an unexpected EOF); nothing else applies.
long Control(BIO* bio, int command, long, void*) {
    if (command == BIO_CTRL_FLUSH) return 1;
    if (command == BIO_CTRL_EOF) return Of(bio).eof ? 1 : 0;
    return 0;
}

int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* DescriptorMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tolvane descriptor");
        if (!m || !BIO_meth_set_write_ex(m, Send) || !BIO_meth_set_read_ex(m, Receive) ||
            !BIO_meth_set_ctrl(m, Control) || !BIO_meth_set_create(m, Create))
            throw std::system_error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category(), "BIO_meth_new");
        return m;
    }();
    return method;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket& socket, SSL_CTX* context) : socket_(socket), ssl_(SSL_new(context)) {
    descriptor_.fd = socket.native_handle();
    BIO* bio = ssl_ ? BIO_new(DescriptorMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        throw std::system_error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category(), "TlsStream");
    }
    BIO_set_data(bio, &descriptor_);
    SSL_set_bio(ssl_, bio, bio);
    // As Asio's engine: writes may end after any whole record and resume from a moved buffer;
    // idle connections give their record buffers back.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

// The alert goes through the descriptor's BIO: MSG_DONTWAIT and MSG_NOSIGNAL, so a full
// socket or a peer gone leaves it unsent rather than waiting or raising SIGPIPE.
void TlsStream::Shutdown() {
    if (writeWaits_ || failed_ || !socket_.is_open() || !SSL_is_init_finished(ssl_)) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

TlsStream::Step TlsStream::Attempt(Operation& operation, std::error_code& error) {
    const Step step = Try(operation, error);
    if (operation.kind == Kind::Write) writeWaits_ = step != Step::Done;
    return step;
}

TlsStream::Step TlsStream::Try(Operation& operation, std::error_code& error) {
    if (!socket_.is_open()) {
        error = asio::error::operation_aborted;
        return Step::Done;
    }
    do {
        ERR_clear_error();
        descriptor_.error = 0;
        std::size_t n = 0;
        int result = 0;
        switch (operation.kind) {
            case Kind::Handshake: result = SSL_connect(ssl_); break;
            case Kind::Read: result = SSL_read_ex(ssl_, operation.data, operation.size, &n); break;
            case Kind::Write:
                result = SSL_write_ex(ssl_, operation.data + operation.done, operation.size - operation.done, &n);
                break;
        }
        if (result != 1) {
            const int sslError = SSL_get_error(ssl_, result);
            if (sslError == SSL_ERROR_WANT_READ) return Step::WantRead;
            if (sslError == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
            error = Failure(sslError);
            return Step::Done;
        }
        operation.done += n;
    } while (operation.kind == Kind::Write && operation.done < operation.size);
    return Step::Done;
}

// The socket's own error comes first: OpenSSL only saw the failed recv or send.
std::error_code TlsStream::Failure(int sslError) {
    const unsigned long first = ERR_get_error();
    failed_ = failed_ || sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_SSL;
    if (descriptor_.error != 0 && (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_SSL))
        return {descriptor_.error, asio::error::get_system_category()};
    switch (sslError) {
        case SSL_ERROR_ZERO_RETURN: return asio::error::eof;
        case SSL_ERROR_SYSCALL: return asio::ssl::error::stream_truncated;  // ended without close_notify
        case SSL_ERROR_SSL:
            if (ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::ssl::error::stream_truncated;
            return {static_cast<int>(first), asio::error::get_ssl_category()};
        default: return asio::ssl::error::unexpected_result;
    }
}

}  // namespace tolvane
