#include <tolvane/smtp/AsioSocket.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/connect.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <array>
#include <climits>
#include <deque>
#include <filesystem>
#include <functional>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include "runtime/ChunkQueue.h"
#include "control/SocketFailures.h"
#include "runtime/asio/AsioLoop.h"
#include "runtime/asio/SocketErrors.h"
#include "runtime/asio/TlsStream.h"

namespace tolvane {
namespace {

std::int32_t Clamp(std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); }


}  // namespace

static_assert(AsioSocket::kBatchBytes == ChunkQueue::kChunkBytes);
static_assert(AsioSocket::kHighWaterBytes == ChunkQueue::kHighWaterBytes);

// One connection: its socket, its TLS stream once StartTls began, and its read buffer.
// Every pending operation holds the connection it works on, so closing it (or starting
// the next one) never frees what an operation still touches; an operation of a closed
// connection completes with an error and is dropped.
struct Link {
    explicit Link(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::unique_ptr<asio::ssl::context> tlsContext;
    std::unique_ptr<TlsStream> tls;
    std::array<char, 8 * 1024> readBuffer{};  // replies are short; thousands of sockets may exist
};

class AsioSocketCore : public std::enable_shared_from_this<AsioSocketCore> {
public:
    explicit AsioSocketCore(AsioHost& h) : host(h), loop(h.Loop()), resolver(h.Context()) {}

    AsioHost& host;
    AsioLoop& loop;
    asio::ip::tcp::resolver resolver;
    std::shared_ptr<Link> link;  // the current connection, if any
    SocketEvents* events = nullptr;
    std::string remoteHost;
    std::int32_t remotePort = 0;
    std::int16_t state = sckClosed;
    std::uint64_t generation = 0;  // bumped by Close: handlers of an older connection stay silent

    std::string received;  // delivered by a data-arrival event, waiting for GetData
    std::uint64_t receivedTotal = 0, writtenTotal = 0;  // of the stream, for OnWritten

    ChunkQueue queue;                      // texts not yet handed to a write
    std::shared_ptr<ChunkQueue::Chunk> writing;  // the chunk being written, if any
    bool overHighWater = false;
    std::size_t reportedQueued = 0;  // what the loop counts of this socket's queue
    bool flushPosted = false;
    bool flushDeferred = false;
    std::uint64_t sentSinceIdle = 0;
    std::uint64_t writes = 0;

    // Events the host holds back, in order, and whether their delivery is arranged.
    std::deque<std::function<void()>> held;
    bool deliveryArranged = false;
    bool arrivalHeld = false;

    bool Current(std::uint64_t g) const { return g == generation && events != nullptr; }

    // Runs an event for the control now if the host allows it and nothing is held before
    // it; otherwise holds it until the outermost yield has returned.
    void Deliver(std::function<void()> event) {
        if (held.empty() && loop.MayDeliver(this)) {
            AsioLoop::Delivering scope(loop, this);
            return event();
        }
        held.push_back(std::move(event));
        ArrangeDelivery();
    }

    void ArrangeDelivery() {
        if (deliveryArranged) return;
        deliveryArranged = true;
        loop.Hold([self = shared_from_this()] {
            self->deliveryArranged = false;
            self->DeliverHeld();
        });
    }

    void DeliverHeld() {
        while (!held.empty() && loop.MayDeliver(this)) {
            auto event = std::move(held.front());
            held.pop_front();
            AsioLoop::Delivering scope(loop, this);
            event();
        }
        if (!held.empty()) ArrangeDelivery();
    }

    void Fail(const std::error_code& error) {
        state = sckError;
        queue.Clear();  // nothing more goes out once the connection has failed
        UpdatePressure();
        Deliver([this, g = generation, number = SocketErrorNumber(error), text = error.message()] {
            if (Current(g)) events->OnError(number, text);
        });
    }

    // A numeric address needs no resolver (whose thread hand-off costs a round of the
    // loop and more); it still resolves asynchronously, as every name does.
    void Resolve() {
        state = sckResolvingHost;
        link = std::make_shared<Link>(host.Context());
        receivedTotal = writtenTotal = 0;
        std::error_code notNumeric;
        const auto address = asio::ip::make_address(remoteHost, notNumeric);
        if (!notNumeric) {
            const auto port = static_cast<unsigned short>(remotePort);
            asio::post(host.Context(), [self = shared_from_this(), g = generation, endpoint = asio::ip::tcp::endpoint(address, port)] {
                if (!self->Current(g)) return;
                self->state = sckHostResolved;
                self->ConnectTo(asio::ip::tcp::resolver::results_type::create(endpoint, "", ""));
            });
            return;
        }
        resolver.async_resolve(remoteHost, std::to_string(remotePort),
                               [self = shared_from_this(), g = generation](const std::error_code& error,
                                                                          asio::ip::tcp::resolver::results_type results) {
                                   if (!self->Current(g)) return;
                                   if (error) return self->Fail(error);
                                   self->state = sckHostResolved;
                                   self->ConnectTo(results);
                               });
    }

    void ConnectTo(const asio::ip::tcp::resolver::results_type& results) {
        state = sckConnecting;
        asio::async_connect(link->socket, results,
                            [self = shared_from_this(), l = link, g = generation](const std::error_code& error,
                                                                                 const asio::ip::tcp::endpoint&) {
                                if (!self->Current(g)) return;
                                if (error) return self->Fail(error);
                                self->state = sckConnected;
                                std::error_code ignored;
                                l->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                                self->Read();
                                self->Deliver([self = self.get(), g] {
                                    if (self->Current(g)) self->events->OnConnected();
                                });
                            });
    }

    // Reads and writes go through TLS once it has begun.
    template <class Operation>
    void OnStream(Operation&& operation) {
        if (link->tls)
            operation(*link->tls);
        else
            operation(link->socket);
    }

    void Read() {
        OnStream([this](auto& stream) {
            stream.async_read_some(asio::buffer(link->readBuffer),
                               [self = shared_from_this(), l = link, g = generation, plain = !link->tls](const std::error_code& error, std::size_t n) {
                                   if (!self->Current(g)) return;
                                   // The plain read that StartTls cancelled: TLS reads from here on.
                                   if (plain && l->tls) return;
                                   if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
                                       self->state = sckClosing;
                                       self->queue.Clear();  // no write starts after the peer's close
                                       self->UpdatePressure();
                                       return self->Deliver([self = self.get(), g] {
                                           if (self->Current(g)) self->events->OnClose();
                                       });
                                   }
                                   if (error) return self->Fail(error);
                                   self->received.append(l->readBuffer.data(), n);
                                   self->receivedTotal += n;
                                   self->Read();
                                   self->DeliverArrival(g);
                               });
        });
    }

    // The server sends nothing between its 220 to STARTTLS (or the connection, for TLS from
    // the first byte) and the client's hello; bytes that came anyway are discarded. The
    // plain read in flight is cancelled.
    void StartTls(const TlsOptions& options) {
        std::error_code error;
        link->socket.cancel(error);
        received.clear();
        receivedTotal = writtenTotal = 0;
        link->tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        asio::ssl::context& context = *link->tlsContext;
        // Certificates to check against are read only for a check: parsing the system's
        // store alone takes tens of milliseconds.
        if (options.verify) {
            if (options.caPath.empty())
                context.set_default_verify_paths(error);
            else if (std::filesystem::is_directory(options.caPath))
                context.add_verify_path(options.caPath, error);
            else
                context.load_verify_file(options.caPath, error);
        }
        context.set_verify_mode(options.verify ? asio::ssl::verify_peer : asio::ssl::verify_none);
        link->tls = std::make_unique<TlsStream>(link->socket, context.native_handle());
        SSL* ssl = link->tls->native_handle();
        std::error_code notNumeric;
        asio::ip::make_address(options.hostName, notNumeric);
        if (notNumeric) SSL_set_tlsext_host_name(ssl, options.hostName.c_str());
        if (options.verify) {
            X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
            // Names are checked against subjectAltName only, never a subject CN (RFC 6125).
            X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            if (notNumeric)
                X509_VERIFY_PARAM_set1_host(check, options.hostName.c_str(), options.hostName.size());
            else
                X509_VERIFY_PARAM_set1_ip_asc(check, options.hostName.c_str());
        }
        const std::string trust = options.caPath.empty() ? "the system's trust store" : "CA " + options.caPath;
        if (error) return Handshaken(generation, error, "cannot load " + trust + ": " + error.message());
        link->tls->async_handshake([self = shared_from_this(), l = link, g = generation, trust](const std::error_code& failure) {
                                       self->Handshaken(g, failure, VerifyProblem(*l, failure, trust));
                                   });
    }

    // A failed check says which one failed (an untrusted issuer, a name that does not match,
    // an expired certificate), and against which certificates.
    static std::string VerifyProblem(Link& l, const std::error_code& failure, const std::string& trust) {
        const long result = SSL_get_verify_result(l.tls->native_handle());
        if (!failure || result == X509_V_OK) return failure.message();
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(result) + " (" + trust + ")";
    }

    void Handshaken(std::uint64_t g, const std::error_code& failure, const std::string& problem) {
        if (!Current(g)) return;
        if (!failure) Read();
        Deliver([this, g, failure, problem] {
            if (Current(g)) events->OnTlsHandshake(!failure, problem);
        });
    }

    // Arrivals held back are one event: it hands over everything that came meanwhile.
    void DeliverArrival(std::uint64_t g) {
        if (arrivalHeld) return;
        arrivalHeld = !held.empty() || !loop.MayDeliver(this);
        Deliver([this, g] {
            arrivalHeld = false;
            if (Current(g)) events->OnDataArrival(Clamp(received.size()));
        });
    }

    std::size_t QueuedBytes() const { return queue.Bytes() + (writing ? writing->size : 0); }

    void UpdatePressure() {
        const std::size_t queued = QueuedBytes();
        const bool now = state == sckConnected && queued > AsioSocket::kHighWaterBytes;
        loop.OverHighWater(now, overHighWater);
        overHighWater = now;
        loop.Queued(reportedQueued, queued);
        reportedQueued = queued;
    }

    // Starts a write when none is in flight and a chunk is full, or when the loop is at the
    // top level (not inside a yield of the control), where nothing more is about to follow,
    // or when all sockets together are over the host's mark.
    void MaybeWrite() {
        if (writing || queue.Empty() || state != sckConnected) return;
        if (!queue.FrontFull() && loop.InYield() && !loop.OverHostMark()) return;
        writing = std::make_shared<ChunkQueue::Chunk>(queue.TakeFront());
        OnStream([this](auto& stream) {
        asio::async_write(stream, asio::buffer(writing->data(), writing->size),
                          [self = shared_from_this(), l = link, g = generation, data = writing, plain = !link->tls](std::error_code error,
                                                                                      std::size_t n) {
                              if (!self->Current(g)) return;
                              // A write of the plain stream that StartTls cancelled: not of this stream.
                              const bool counted = !(plain && l->tls);
                              if (!counted && error == asio::error::operation_aborted) error = {};
                              self->writing.reset();
                              const bool burstEnded = data->size < ChunkQueue::kChunkBytes;
                              self->queue.Recycle(std::move(*data));
                              if (burstEnded && self->queue.Empty()) self->queue.ReleaseSpares();
                              if (error) return self->Fail(error);
                              ++self->writes;
                              self->sentSinceIdle += n;
                              if (counted) self->writtenTotal += n;
                              self->UpdatePressure();
                              self->ReportProgress(g, counted);
                              if (!self->Current(g)) return;
                              self->MaybeWrite();
                              if (!self->writing) self->PostFlush();
                          });
        });
    }

    void ReportProgress(std::uint64_t g, bool counted) {
        const bool idle = queue.Empty();
        Deliver([this, g, counted, written = writtenTotal, arrived = receivedTotal, sent = Clamp(sentSinceIdle),
                 remaining = Clamp(queue.Bytes()), idle] {
            if (counted && Current(g)) events->OnWritten(written, arrived);
            if (!Current(g)) return;
            events->OnSendProgress(sent, remaining);
            if (idle && Current(g)) events->OnSendComplete();
        });
        if (idle) sentSinceIdle = 0;
    }

    // A flush that comes due inside a yield leaves a short queue alone to let it grow; it is
    // then left for the top level of the loop, so a short text followed by a yield is not
    // left waiting for a send that may never come.
    void PostFlush() {
        if (flushPosted) return;
        flushPosted = true;
        asio::post(host.Context(), [self = shared_from_this(), g = generation] {
            self->flushPosted = false;
            if (!self->Current(g)) return;
            self->MaybeWrite();
            if (self->writing || self->queue.Empty() || self->flushDeferred) return;
            self->flushDeferred = true;
            self->loop.AtTopLevel([self] {
                self->flushDeferred = false;
                self->MaybeWrite();
            });
        });
    }

    void Close() {
        ++generation;
        resolver.cancel();
        if (link) {
            std::error_code ignored;
            link->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            link->socket.close(ignored);
            link.reset();
        }
        state = sckClosed;
        received.clear();
        queue.Clear();
        writing.reset();
        UpdatePressure();
        held.clear();
        arrivalHeld = false;
        sentSinceIdle = 0;
    }
};

AsioSocket::AsioSocket(AsioHost& host) : core_(std::make_shared<AsioSocketCore>(host)) {}

AsioSocket::~AsioSocket() {
    core_->events = nullptr;
    core_->Close();
}

void AsioSocket::SetEvents(SocketEvents* events) { core_->events = events; }

void AsioSocket::RemoteHost(const std::string& host) {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->remoteHost = host;
}

void AsioSocket::RemotePort(std::int32_t port) {
    if (core_->state != sckClosed) FailInvalidOperation();
    CheckPort(port);
    core_->remotePort = port;
}

void AsioSocket::Connect() {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->Resolve();
}

// A text written in the lent room is queued where it is; only when it begins or fills a
// chunk can the pressure or the next write change, so only then are they looked at.
void AsioSocket::SendData(std::string_view text) {
    if (core_->state != sckConnected) FailBadState();
    if (!core_->queue.Put(text, core_->writing != nullptr)) return;
    core_->UpdatePressure();
    if (core_->queue.FrontFull()) core_->MaybeWrite();
    if (!core_->writing) core_->PostFlush();
}

std::span<char> AsioSocket::SendSpace(std::size_t bytes) { return core_->queue.Room(bytes); }

void AsioSocket::GetData(std::string& text) {
    text = std::move(core_->received);
    core_->received.clear();
}

void AsioSocket::Close() { core_->Close(); }

std::int16_t AsioSocket::State() const { return core_->state; }

std::string AsioSocket::LocalAddress() const {
    if (!core_->link || core_->state != sckConnected) return {};
    std::error_code error;
    const auto endpoint = core_->link->socket.local_endpoint(error);
    if (error) return {};
    return endpoint.address().to_string();
}

void AsioSocket::StartTls(const TlsOptions& options) {
    if (core_->state != sckConnected || core_->link->tls) FailInvalidOperation();
    core_->StartTls(options);
}

std::size_t AsioSocket::QueuedBytes() const { return core_->QueuedBytes(); }

std::uint64_t AsioSocket::Writes() const { return core_->writes; }

}  // namespace tolvane
