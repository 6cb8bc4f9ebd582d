#include <tolvane/smtp/QtSocket.h>

#include <QHostAddress>
#include <QFileInfo>
#include <QHostInfo>
#include <QMetaObject>
#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include "runtime/ChunkQueue.h"
#include "control/SocketFailures.h"

namespace tolvane {

static_assert(QtSocket::kBatchBytes == ChunkQueue::kChunkBytes);
static_assert(QtSocket::kHighWaterBytes == ChunkQueue::kHighWaterBytes);

namespace {

std::int32_t Clamp(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX)); }

// The same numbers as the Asio socket reports for the same failures.
std::int16_t ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return sckConnectionRefused;
        case QAbstractSocket::HostNotFoundError: return sckHostNotFound;
        case QAbstractSocket::SocketTimeoutError: return sckTimedout;
        case QAbstractSocket::NetworkError: return sckNetworkUnreachable;
        case QAbstractSocket::SocketResourceError: return sckNoBufferSpace;
        case QAbstractSocket::DatagramTooLargeError: return sckMsgTooBig;
        case QAbstractSocket::AddressInUseError: return sckAddressInUse;
        case QAbstractSocket::SocketAddressNotAvailableError: return sckAddressNotAvailable;
        case QAbstractSocket::OperationError: return sckInvalidArgument;
        default: return static_cast<std::int16_t>(sckNetworkSubsystemFailed);
    }
}

// RFC 6125: the host name (or IP address) against the certificate's subjectAltName entries
// only, never its subject CN; a wildcard stands for the whole leftmost label.
bool NamedInSubjectAltNames(const QSslCertificate& certificate, const QString& host) {
    const auto names = certificate.subjectAlternativeNames();
    const QHostAddress address(host);
    if (!address.isNull()) {
        for (const QString& ip : names.values(QSsl::IpAddressEntry))
            if (QHostAddress(ip) == address) return true;
        return false;
    }
    const QString wanted = host.toLower();
    const auto dot = wanted.indexOf('.');
    for (const QString& entry : names.values(QSsl::DnsEntry)) {
        const QString name = entry.toLower();
        if (name == wanted) return true;
        if (name.startsWith("*.") && dot > 0 && name.mid(1) == wanted.mid(dot)) return true;
    }
    return false;
}

}  // namespace

// One connection at a time: Close drops the QTcpSocket with its signals, so nothing of an
// old connection reaches the control; a name lookup in flight is aborted.
class QtSocket::Core : public QObject {
public:
    explicit Core(QtHost& h) : host(h) {}
    ~Core() override {
        if (socket || lookup >= 0) Close();
    }

    // A QSslSocket closed while one of its signals is handled is still in use up the stack:
    // it is kept here, on its own (this object may go first), and goes once the outermost
    // of those signals has been handled.
    struct Retired {
        int depth = 0;  // signals of the socket being handled
        std::vector<QSslSocket*> sockets;
    };

    // Marks a signal of the socket being handled; the control may destroy this object
    // from inside it.
    class InSlot {
    public:
        explicit InSlot(Core& core) : retired_(core.retired) { ++retired_->depth; }
        ~InSlot() {
            if (--retired_->depth > 0) return;
            for (QSslSocket* socket : retired_->sockets) socket->deleteLater();
            retired_->sockets.clear();
        }
        InSlot(const InSlot&) = delete;
        InSlot& operator=(const InSlot&) = delete;

    private:
        std::shared_ptr<Retired> retired_;
    };

    void Connect() {
        state = sckResolvingHost;
        candidates.clear();
        const QString name = QString::fromStdString(remoteHost);
        const QHostAddress numeric(name);
        const std::uint64_t g = generation;
        if (!numeric.isNull()) {
            QMetaObject::invokeMethod(this, [this, g, numeric] {
                if (g == generation) ConnectTo(numeric);
            }, Qt::QueuedConnection);
            return;
        }
        lookup = QHostInfo::lookupHost(name, this, [this, g](const QHostInfo& info) {
            if (g != generation) return;
            lookup = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                return Fail(sckHostNotFound, info.errorString().toStdString());
            candidates = info.addresses();
            ConnectTo(candidates.takeFirst());
        });
    }

    void ConnectTo(const QHostAddress& address) {
        state = sckHostResolved;
        receivedTotal = writtenTotal = handedToTls = 0;
        socket = new QSslSocket(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket, &QTcpSocket::connected, this, [this] {
            const InSlot scope(*this);
            state = sckConnected;
            if (events) events->OnConnected();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
            const InSlot scope(*this);
            TakeArrived();
            if (events) events->OnDataArrival(Clamp(static_cast<std::int64_t>(received.size())));
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) {
            const InSlot scope(*this);
            Written(n);
        });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64) {
            const InSlot scope(*this);
            ReportWritten();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] {
            const InSlot scope(*this);
            PeerClosed();
        });
        QObject::connect(socket, &QSslSocket::encrypted, this, [this] {
            const InSlot scope(*this);
            if (verifyName.isEmpty() || NamedInSubjectAltNames(socket->peerCertificate(), verifyName))
                return Handshaken(true, {});
            QObject::disconnect(socket, nullptr, this, nullptr);  // the close that follows is this failure
            socket->abort();
            Handshaken(false, "certificate verify failed: no subjectAltName matches " + verifyName.toStdString() + " (" +
                                  trust + ")");
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            const InSlot scope(*this);
            if (handshaking) return Handshaken(false, HandshakeProblem());
            if (error == QAbstractSocket::RemoteHostClosedError) return PeerClosed();
            // A name with several addresses (::1 and 127.0.0.1 for localhost): the next one
            // is tried when this one cannot be reached.
            if (state == sckConnecting && !candidates.isEmpty()) {
                DropSocket();
                return ConnectTo(candidates.takeFirst());
            }
            Fail(ErrorNumber(error), socket->errorString().toStdString());
        });
        state = sckConnecting;
        socket->connectToHost(address, static_cast<quint16>(remotePort));
    }

    // Bytes that came in plaintext after the server's go-ahead are discarded.
    void StartTls(const TlsOptions& options) {
        received.clear();
        socket->readAll();
        receivedTotal = writtenTotal = handedToTls = 0;
        if (!QSslSocket::supportsSsl()) return Handshaken(false, "TLS is not available to this Qt");
        QSslConfiguration configuration = socket->sslConfiguration();
        if (!options.caPath.empty())
            configuration.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(options.caPath) +
                                                                      (QFileInfo(QString::fromStdString(options.caPath)).isDir() ? "/*" : ""),
                                                                      QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard));
        configuration.setPeerVerifyMode(options.verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        socket->setSslConfiguration(configuration);
        socket->setPeerVerifyName(QString::fromStdString(options.hostName));
        verifyName = options.verify ? QString::fromStdString(options.hostName) : QString();
        trust = options.caPath.empty() ? "the system's trust store" : "CA " + options.caPath;
        handshaking = true;
        socket->startClientEncryption();
    }

    // Which check failed, and against which certificates.
    std::string HandshakeProblem() const {
        const auto errors = socket->sslHandshakeErrors();
        if (errors.isEmpty()) return socket->errorString().toStdString();
        return "certificate verify failed: " + errors.first().errorString().toStdString() + " (" + trust + ")";
    }

    void Handshaken(bool established, const std::string& problem) {
        if (!handshaking) return;
        handshaking = false;
        if (events) events->OnTlsHandshake(established, problem);
    }

    // Texts wait in chunks of at most kBatchBytes, and the socket is given one chunk at a
    // time, so a progress event comes at least every kBatchBytes. A text written in the lent
    // room is queued where it is; only when it begins or fills a chunk can the next write or
    // the pressure change, so only then are they looked at.
    void Queue(std::string_view text) {
        if (!queue.Put(text, socket && socket->bytesToWrite() > 0)) return;
        WriteNext();
        UpdatePressure();
    }

    // As on the Asio socket: inside the control's yields only a full chunk goes out; a short
    // one waits for the top level of the loop, where nothing more is about to follow.
    void WriteNext() {
        if (!socket || queue.Empty() || socket->bytesToWrite() > 0) return;
        if (!queue.FrontFull() && host.InYield()) return FlushAtTopLevel();
        ChunkQueue::Chunk chunk = queue.TakeFront();
        socket->write(chunk.data(), static_cast<qint64>(chunk.size));
        queue.Recycle(std::move(chunk));
    }

    void FlushAtTopLevel() {
        if (flushWaiting) return;
        flushWaiting = true;
        host.AtTopLevel([this, alive = std::weak_ptr<int>(token), g = generation] {
            if (alive.expired()) return;
            flushWaiting = false;
            if (g == generation) WriteNext();
        });
    }

    void TakeArrived() {
        const QByteArray bytes = socket->readAll();
        received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        receivedTotal += static_cast<std::uint64_t>(bytes.size());
    }

    // Plain, bytesWritten means the bytes reached the system; under TLS it means they were
    // encrypted into the plain socket's buffer, and they have left once that is empty.
    void Written(qint64 n) {
        sentSinceIdle += n;
        (socket->mode() != QSslSocket::UnencryptedMode ? handedToTls : writtenTotal) += static_cast<std::uint64_t>(n);
        WriteNext();
        UpdatePressure();
        const std::weak_ptr<int> alive = token;
        const std::uint64_t g = generation;
        ReportWritten();
        if (alive.expired() || g != generation) return;
        const std::size_t remaining = QueuedBytes();
        if (events) events->OnSendProgress(Clamp(sentSinceIdle), Clamp(static_cast<std::int64_t>(remaining)));
        if (alive.expired() || g != generation || remaining > 0) return;
        sentSinceIdle = 0;
        if (events) events->OnSendComplete();
    }

    // Bytes read by Qt and not yet taken had arrived before the write completed.
    void ReportWritten() {
        if (socket->mode() != QSslSocket::UnencryptedMode) {
            if (socket->encryptedBytesToWrite() > 0) return;
            writtenTotal = handedToTls;
        }
        const std::uint64_t arrived = receivedTotal + static_cast<std::uint64_t>(socket->bytesAvailable());
        if (events) events->OnWritten(writtenTotal, arrived);
    }

    // The peer's close comes after its last data; reported once. No write starts after it.
    void PeerClosed() {
        if (state == sckClosing || state == sckClosed || state == sckError) return;
        queue.Clear();
        if (socket->bytesAvailable() > 0) {
            const std::weak_ptr<int> alive = token;
            TakeArrived();
            if (events) events->OnDataArrival(Clamp(static_cast<std::int64_t>(received.size())));
            if (alive.expired() || state == sckClosed) return;
        }
        state = sckClosing;
        UpdatePressure();
        if (events) events->OnClose();
    }

    void Fail(std::int16_t number, const std::string& text) {
        if (state == sckError || state == sckClosed) return;
        state = sckError;
        queue.Clear();
        UpdatePressure();
        if (events) events->OnError(number, text);
    }

    std::size_t QueuedBytes() const { return queue.Bytes() + (socket ? static_cast<std::size_t>(socket->bytesToWrite()) : 0); }

    void UpdatePressure() {
        const bool now = state == sckConnected && QueuedBytes() > kHighWaterBytes;
        host.OverHighWater(now, overHighWater);
        overHighWater = now;
    }

    // The socket goes at once, or once the signal of it being handled has returned.
    void DropSocket() {
        if (!socket) return;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        if (retired->depth > 0) {
            socket->setParent(nullptr);
            retired->sockets.push_back(socket);
        } else {
            delete socket;
        }
        socket = nullptr;
    }

    void Close() {
        ++generation;
        if (lookup >= 0) QHostInfo::abortHostLookup(lookup);
        lookup = -1;
        candidates.clear();
        DropSocket();
        state = sckClosed;
        received.clear();
        queue.Clear();
        flushWaiting = false;
        handshaking = false;
        sentSinceIdle = 0;
        UpdatePressure();
    }

    QtHost& host;
    SocketEvents* events = nullptr;
    std::string remoteHost;
    std::int32_t remotePort = 0;
    std::int16_t state = sckClosed;
    std::uint64_t generation = 0;
    int lookup = -1;
    QList<QHostAddress> candidates;  // the name's other addresses, tried in turn
    QSslSocket* socket = nullptr;
    bool handshaking = false;
    QString verifyName;  // the name the certificate must carry, when it is checked
    std::string trust;   // the certificates it is checked against, for the failure text
    std::string received;
    std::uint64_t receivedTotal = 0, writtenTotal = 0, handedToTls = 0;  // of the stream, for OnWritten
    ChunkQueue queue;  // texts not yet given to the socket
    std::int64_t sentSinceIdle = 0;
    bool overHighWater = false;
    bool flushWaiting = false;
    std::shared_ptr<Retired> retired = std::make_shared<Retired>();
    std::shared_ptr<int> token = std::make_shared<int>(0);  // expires with this object
};

QtSocket::QtSocket(QtHost& host) : core_(std::make_unique<Core>(host)) {}

QtSocket::~QtSocket() {
    core_->events = nullptr;
    core_->Close();
}

void QtSocket::SetEvents(SocketEvents* events) { core_->events = events; }

void QtSocket::RemoteHost(const std::string& host) {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->remoteHost = host;
}

void QtSocket::RemotePort(std::int32_t port) {
    if (core_->state != sckClosed) FailInvalidOperation();
    CheckPort(port);
    core_->remotePort = port;
}

void QtSocket::Connect() {
    if (core_->state != sckClosed) FailInvalidOperation();
    core_->Connect();
}

void QtSocket::SendData(std::string_view text) {
    if (core_->state != sckConnected) FailBadState();
    core_->Queue(text);
}

void QtSocket::GetData(std::string& text) {
    text = std::move(core_->received);
    core_->received.clear();
}

void QtSocket::Close() { core_->Close(); }

std::int16_t QtSocket::State() const { return core_->state; }

std::string QtSocket::LocalAddress() const {
    if (core_->state != sckConnected || !core_->socket) return {};
    return core_->socket->localAddress().toString().toStdString();
}

void QtSocket::StartTls(const TlsOptions& options) {
    if (core_->state != sckConnected) FailInvalidOperation();
    core_->StartTls(options);
}

std::span<char> QtSocket::SendSpace(std::size_t bytes) { return core_->queue.Room(bytes); }

std::size_t QtSocket::QueuedBytes() const { return core_->QueuedBytes(); }

}  // namespace tolvane
