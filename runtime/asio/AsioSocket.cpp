#include <tolvane/smtp/AsioSocket.h>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <array>

#include "runtime/SocketCore.h"
#include "runtime/asio/AsioLoop.h"
#include "runtime/asio/SocketErrors.h"
#include "runtime/asio/TlsClient.h"
#include "runtime/asio/TlsStream.h"

namespace tolvane {

static_assert(AsioSocket::kBatchBytes == ChunkQueue::kChunkBytes);
static_assert(AsioSocket::kHighWaterBytes == ChunkQueue::kHighWaterBytes);

using asio::ip::tcp;

// One connection: its socket, its TLS stream once StartTls began, and its read buffer.
// Every pending operation holds the connection it works on, so closing it (or starting
// the next one) never frees what an operation still touches; an operation of a closed
// connection completes with an error and is dropped.
struct Link {
    explicit Link(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::unique_ptr<asio::ssl::context> tlsContext;
    std::unique_ptr<TlsStream> tls;
    // Replies are short and thousands of sockets may exist: left uninitialized, so that only
    // the pages a read fills are ever touched.
    std::array<char, 8 * 1024> readBuffer;
};

// The socket core with the Asio runtime's network calls. Every handler holds the core.
class AsioSocketCore final : private SocketIo, public SocketCore {
public:
    explicit AsioSocketCore(AsioHost& host) : SocketCore(host.Loop(), *this), host_(host), resolver_(host.Context()) {}

private:
    void Open(const std::string& host, std::int32_t port) override;
    void ConnectTo(std::uint64_t g, const tcp::resolver::results_type& results);
    void Read();
    void Transmit(const std::shared_ptr<ChunkQueue::Chunk>& chunk) override;
    void Secure(const TlsOptions& options) override;
    void Shut() override;
    std::string OwnAddress() const override;

    void Fail(std::uint64_t g, const std::error_code& error) { Failed(g, SocketErrorNumber(error), error.message()); }

    // Reads and writes go through TLS once it has begun.
    template <class Operation>
    void OnStream(Operation&& operation) {
        if (link_->tls)
            operation(*link_->tls);
        else
            operation(link_->socket);
    }

    AsioHost& host_;
    tcp::resolver resolver_;
    std::shared_ptr<Link> link_;  // the current connection, if any
};

// A numeric address needs no resolver (whose thread hand-off costs a round of the loop and
// more); it still resolves asynchronously, as every name does.
void AsioSocketCore::Open(const std::string& host, std::int32_t port) {
    link_ = std::make_shared<Link>(host_.Context());
    const std::uint64_t g = Generation();
    std::error_code notNumeric;
    const auto address = asio::ip::make_address(host, notNumeric);
    if (!notNumeric) {
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        asio::post(host_.Context(), [self = shared_from_this(), this, g, endpoint] {
            if (!Current(g)) return;
            Resolved(g);
            ConnectTo(g, tcp::resolver::results_type::create(endpoint, "", ""));
        });
        return;
    }
    resolver_.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this(), this, g](const std::error_code& error, tcp::resolver::results_type results) {
            if (!Current(g)) return;
            if (error) return Fail(g, error);
            Resolved(g);
            ConnectTo(g, results);
        });
}

void AsioSocketCore::ConnectTo(std::uint64_t g, const tcp::resolver::results_type& results) {
    Connecting(g);
    asio::async_connect(
        link_->socket, results,
        [self = shared_from_this(), this, l = link_, g](const std::error_code& error, const tcp::endpoint&) {
            if (!Current(g)) return;
            if (error) return Fail(g, error);
            std::error_code ignored;
            l->socket.set_option(tcp::no_delay(true), ignored);
            Read();
            Connected(g);
        });
}

// One read is always outstanding: the next starts before the arrival is reported.
void AsioSocketCore::Read() {
    OnStream([this](auto& stream) {
        stream.async_read_some(asio::buffer(link_->readBuffer),
                               [self = shared_from_this(), this, l = link_, g = Generation(), plain = !link_->tls](
                                   const std::error_code& error, std::size_t n) {
                                   if (!Current(g)) return;
                                   // The plain read that StartTls cancelled (or that ended before
                                   // it could): TLS reads from here on.
                                   if (plain && l->tls) {
                                       if (!error) Discarded(g, std::string_view(l->readBuffer.data(), n));
                                       return;
                                   }
                                   if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
                                       return PeerClosed(g);
                                   if (error) return Fail(g, error);
                                   Received(g, std::string_view(l->readBuffer.data(), n));
                                   Read();
                                   ReportArrival(g);
                               });
    });
}

void AsioSocketCore::Transmit(const std::shared_ptr<ChunkQueue::Chunk>& chunk) {
    OnStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(chunk->data(), chunk->size),
                          [self = shared_from_this(), this, l = link_, g = Generation(), chunk, plain = !link_->tls](
                              std::error_code error, std::size_t n) {
                              if (!Current(g)) return;
                              // A write of the plain stream that StartTls cancelled: not of this stream.
                              const bool beforeTls = plain && l->tls;
                              if (beforeTls && error == asio::error::operation_aborted) error = {};
                              if (error) return WriteFailed(g, SocketErrorNumber(error), error.message());
                              Wrote(g, n, beforeTls ? Taken::BeforeTls : Taken::Left);
                          });
    });
}

// The server sends nothing between its 220 to STARTTLS (or the connection, for TLS from
// the first byte) and the client's hello. The plain read in flight is cancelled.
void AsioSocketCore::Secure(const TlsOptions& options) {
    std::error_code ignored;
    link_->socket.cancel(ignored);
    TlsClient client = MakeTlsClient(link_->socket, options);
    link_->tlsContext = std::move(client.context);
    link_->tls = std::move(client.stream);
    const std::uint64_t g = Generation();
    if (client.loading) return Handshaken(g, false, "cannot load " + client.trust + ": " + client.loading.message());
    link_->tls->async_handshake(
        [self = shared_from_this(), this, l = link_, g, trust = client.trust](const std::error_code& failure) {
            if (!Current(g)) return;
            if (!failure) Read();
            Handshaken(g, !failure, VerifyProblem(*l->tls, failure, trust), l->tls->Opening());
        });
}

void AsioSocketCore::Shut() {
    resolver_.cancel();
    if (!link_) return;
    if (link_->tls) link_->tls->Shutdown();
    std::error_code ignored;
    link_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    link_->socket.close(ignored);
    link_.reset();
}

std::string AsioSocketCore::OwnAddress() const {
    if (!link_) return {};
    std::error_code error;
    const auto endpoint = link_->socket.local_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

AsioSocket::AsioSocket(AsioHost& host) : core_(std::make_shared<AsioSocketCore>(host)) {}
AsioSocket::~AsioSocket() { core_->Abandon(); }

void AsioSocket::SetEvents(SocketEvents* events) { core_->SetEvents(events); }
void AsioSocket::RemoteHost(const std::string& host) { core_->RemoteHost(host); }
void AsioSocket::RemotePort(std::int32_t port) { core_->RemotePort(port); }
void AsioSocket::Connect() { core_->Connect(); }
void AsioSocket::SendData(std::string_view text) { core_->SendData(text); }
std::span<char> AsioSocket::SendSpace(std::size_t bytes) { return core_->SendSpace(bytes); }
void AsioSocket::GetData(std::string& text) { core_->GetData(text); }
void AsioSocket::Close() { core_->Close(); }
std::int16_t AsioSocket::State() const { return core_->State(); }
std::string AsioSocket::LocalAddress() const { return core_->LocalAddress(); }
void AsioSocket::StartTls(const TlsOptions& options) { core_->StartTls(options); }
std::size_t AsioSocket::QueuedBytes() const { return core_->QueuedBytes(); }
std::uint64_t AsioSocket::Writes() const { return core_->Writes(); }

}  // namespace tolvane
