#include "runtime/asio/AsioSocket.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <array>
#include <climits>

#include "control/Constants.h"
#include "control/RuntimeFailure.h"
#include "runtime/asio/SocketErrors.h"

namespace tolvane {

struct AsioSocket::Core : std::enable_shared_from_this<Core> {
    Core(AsioHost& h) : host(h), resolver(h.Context()), socket(h.Context()) {}

    AsioHost& host;
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    SocketEvents* events = nullptr;
    std::string remoteHost;
    std::int32_t remotePort = 0;
    std::int16_t state = sckClosed;
    std::uint64_t generation = 0;  // bumped by Close: handlers of an older connection stay silent

    std::array<char, 64 * 1024> readBuffer{};
    std::string received;  // delivered by a data-arrival event, waiting for GetData

    std::string queue;                     // texts not yet handed to a write
    std::shared_ptr<std::string> writing;  // the write in flight, if any
    bool flushPosted = false;
    bool flushDeferred = false;
    std::int64_t sentSinceIdle = 0;
    std::uint64_t writes = 0;

    bool Current(std::uint64_t g) const { return g == generation && events != nullptr; }

    void Fail(const std::error_code& error) {
        state = sckError;
        events->OnError(SocketErrorNumber(error), error.message());
    }

    void Resolve() {
        state = sckResolvingHost;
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
        asio::async_connect(socket, results,
                            [self = shared_from_this(), g = generation](const std::error_code& error,
                                                                       const asio::ip::tcp::endpoint&) {
                                if (!self->Current(g)) return;
                                if (error) return self->Fail(error);
                                self->state = sckConnected;
                                std::error_code ignored;
                                self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                                self->Read();
                                self->events->OnConnected();
                            });
    }

    void Read() {
        socket.async_read_some(asio::buffer(readBuffer),
                               [self = shared_from_this(), g = generation](const std::error_code& error, std::size_t n) {
                                   if (!self->Current(g)) return;
                                   if (error == asio::error::eof) {
                                       self->state = sckClosing;
                                       return self->events->OnClose();
                                   }
                                   if (error) return self->Fail(error);
                                   self->received.append(self->readBuffer.data(), n);
                                   self->Read();
                                   self->events->OnDataArrival(
                                       static_cast<std::int32_t>(std::min<std::size_t>(self->received.size(), INT32_MAX)));
                               });
    }

    // Starts a write when none is in flight and enough is queued, or when the loop is at the
    // top level (not inside a yield of the control), where nothing more is about to follow.
    void MaybeWrite() {
        if (writing || queue.empty() || state != sckConnected) return;
        if (queue.size() < kBatchBytes && host.InYield()) return;
        writing = std::make_shared<std::string>(std::move(queue));
        queue.clear();
        asio::async_write(socket, asio::buffer(*writing),
                          [self = shared_from_this(), g = generation, data = writing](const std::error_code& error,
                                                                                      std::size_t n) {
                              if (!self->Current(g)) return;
                              self->writing.reset();
                              if (error) return self->Fail(error);
                              ++self->writes;
                              self->sentSinceIdle += static_cast<std::int64_t>(n);
                              self->ReportProgress();
                          });
    }

    void ReportProgress() {
        const auto clamp = [](std::int64_t v) { return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX)); };
        const std::uint64_t g = generation;
        events->OnSendProgress(clamp(sentSinceIdle), clamp(static_cast<std::int64_t>(queue.size())));
        if (!Current(g)) return;
        if (queue.empty()) {
            sentSinceIdle = 0;
            events->OnSendComplete();
            return;
        }
        MaybeWrite();
        if (!writing) PostFlush();
    }

    // A flush that comes due inside a yield leaves a short queue alone to let it grow; it is
    // then deferred, and posted again when the outermost yield returns, so a short text
    // followed by a yield is not left waiting for a send that may never come.
    void PostFlush() {
        if (flushPosted) return;
        flushPosted = true;
        asio::post(host.Context(), [self = shared_from_this(), g = generation] {
            self->flushPosted = false;
            if (!self->Current(g)) return;
            self->MaybeWrite();
            self->flushDeferred = !self->writing && !self->queue.empty();
        });
    }

    void ResumeDeferredFlush() {
        if (!flushDeferred) return;
        flushDeferred = false;
        PostFlush();
    }

    void Close() {
        ++generation;
        std::error_code ignored;
        resolver.cancel();
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        state = sckClosed;
        received.clear();
        queue.clear();
        writing.reset();
        flushPosted = false;
        flushDeferred = false;
        sentSinceIdle = 0;
    }
};

AsioSocket::AsioSocket(AsioHost& host) : core_(std::make_shared<Core>(host)) { host.Watch(this); }

AsioSocket::~AsioSocket() {
    core_->host.Unwatch(this);
    core_->events = nullptr;
    core_->Close();
}

void AsioSocket::SetEvents(SocketEvents* events) { core_->events = events; }

namespace {

[[noreturn]] void FailInvalidOperation() {
    throw RuntimeFailure(sckInvalidOp, "Invalid operation at current state");
}

}  // namespace

void AsioSocket::RemoteHost(const std::string& host) {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->remoteHost = host;
}

void AsioSocket::RemotePort(std::int32_t port) {
    if (core_->state != sckClosed) FailInvalidOperation();
    if (port < 1 || port > 65535) throw RuntimeFailure(sckInvalidPropertyValue, "Invalid property value");
    core_->remotePort = port;
}

void AsioSocket::Connect() {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->Resolve();
}

void AsioSocket::SendData(const std::string& text) {
    if (core_->state != sckConnected)
        throw RuntimeFailure(sckBadState, "Wrong protocol or connection state for the requested transaction or request");
    core_->queue += text;
    if (core_->queue.size() >= kBatchBytes) core_->MaybeWrite();
    if (!core_->writing) core_->PostFlush();
}

void AsioSocket::GetData(std::string& text) {
    text = std::move(core_->received);
    core_->received.clear();
}

void AsioSocket::Close() { core_->Close(); }

void AsioSocket::ResumeDeferredFlush() { core_->ResumeDeferredFlush(); }

std::int16_t AsioSocket::State() const { return core_->state; }

std::string AsioSocket::LocalAddress() const {
    std::error_code error;
    const auto endpoint = core_->socket.local_endpoint(error);
    if (error || core_->state != sckConnected) return {};
    return endpoint.address().to_string();
}

bool AsioSocket::OverHighWater() const { return core_->state == sckConnected && QueuedBytes() > kHighWaterBytes; }

std::size_t AsioSocket::QueuedBytes() const {
    return core_->queue.size() + (core_->writing ? core_->writing->size() : 0);
}

std::uint64_t AsioSocket::Writes() const { return core_->writes; }

}  // namespace tolvane
