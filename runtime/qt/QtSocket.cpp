#include <tolvane/smtp/QtSocket.h>

#include <QEvent>
#include <QHostAddress>
#include <QFileInfo>
#include <QHostInfo>
#include <QMetaObject>
#include <QObject>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <sys/socket.h>

#include <memory>
#include <string_view>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include "runtime/SocketCore.h"
#include "runtime/qt/QtLoop.h"

namespace tolvane {

static_assert(QtSocket::kBatchBytes == ChunkQueue::kChunkBytes);
static_assert(QtSocket::kHighWaterBytes == ChunkQueue::kHighWaterBytes);

namespace {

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

// The socket core with Qt's network calls: one QSslSocket per connection. Close drops it
// with its signals, so nothing of an old connection reaches the core; a name lookup in
// flight is aborted.
class QtSocket::Core final : public QObject, private SocketIo, public SocketCore {
public:
    explicit Core(QtHost& host) : SocketCore(host.Loop(), *this) {}

private:
    // A QSslSocket closed while one of its signals is handled is still in use up the stack:
    // it is kept here, on its own (the core may go first), and goes once the outermost
    // of those calls has returned.
    struct Retired {
        int depth = 0;  // calls from Qt's loop into the core in progress
        std::vector<QSslSocket*> sockets;
    };

    // Marks a call from Qt's loop into the core, and keeps the core alive until it
    // returns: the control may destroy its socket from inside it.
    class InSlot {
    public:
        explicit InSlot(Core& core) : retired_(core.retired_), core_(core.shared_from_this()) { ++retired_->depth; }
        ~InSlot() {
            if (--retired_->depth > 0) return;
            for (QSslSocket* socket : retired_->sockets) socket->deleteLater();
            retired_->sockets.clear();
        }
        InSlot(const InSlot&) = delete;
        InSlot& operator=(const InSlot&) = delete;

    private:
        std::shared_ptr<Retired> retired_;
        std::shared_ptr<SocketCore> core_;
    };

    void Open(const std::string& host, std::int32_t port) override {
        port_ = port;
        candidates_.clear();
        const QString name = QString::fromStdString(host);
        const QHostAddress numeric(name);
        const std::uint64_t g = Generation();
        if (!numeric.isNull()) {
            QMetaObject::invokeMethod(
                this,
                [this, g, numeric] {
                    const InSlot scope(*this);
                    if (Current(g)) ConnectTo(g, numeric);
                },
                Qt::QueuedConnection);
            return;
        }
        lookup_ = QHostInfo::lookupHost(name, this, [this, g](const QHostInfo& info) {
            const InSlot scope(*this);
            if (!Current(g)) return;
            lookup_ = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                return Failed(g, sckHostNotFound, info.errorString().toStdString());
            candidates_ = info.addresses();
            ConnectTo(g, candidates_.takeFirst());
        });
    }

    // Qt emits readyRead and bytesWritten again only once their slot has returned, and the
    // call a report starts may last as long as a modal dialog an event handler opens (the
    // send goes on meanwhile): so each report of the socket is taken on a turn of the loop
    // of its own, in the order they came, for the socket that made it.
    template <class Report>
    void Later(Report report) {
        QMetaObject::invokeMethod(
            this,
            [this, socket = socketNumber_, report = std::move(report)] {
                const InSlot scope(*this);
                if (socket_ && socket == socketNumber_) report();
            },
            Qt::QueuedConnection);
    }

    void ConnectTo(std::uint64_t g, const QHostAddress& address) {
        Resolved(g);
        socket_ = new QSslSocket(this);
        ++socketNumber_;
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket_, &QTcpSocket::connected, this, [this, g] { Later([this, g] { Connected(g); }); });
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this, g] {
            Later([this, g] {
                const QByteArray bytes = socket_->readAll();
                if (bytes.isEmpty()) return;  // taken by the report of an earlier signal
                Received(g, View(bytes));
                ReportArrival(g);
            });
        });
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this, g](qint64 n) {
            Later([this, g, n, taken = TakenNow()] { Wrote(g, static_cast<std::size_t>(n), taken); });
        });
        QObject::connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this, g](qint64) {
            if (socket_->encryptedBytesToWrite() == 0) Later([this, g] { Left(g); });
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, this,
                         [this, g] { Later([this, g] { ClosedByPeer(g); }); });
        QObject::connect(socket_, &QSslSocket::encrypted, this, [this, g] {
            Later([this, g] {
                if (verifyName_.isEmpty() || NamedInSubjectAltNames(socket_->peerCertificate(), verifyName_))
                    return HandshakeEnded(g, true, {});
                QObject::disconnect(socket_, nullptr, this, nullptr);  // the close that follows is this failure
                socket_->abort();
                HandshakeEnded(g, false,
                               "certificate verify failed: no subjectAltName matches " + verifyName_.toStdString() +
                                   " (" + trust_ + ")");
            });
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, this, [this, g](QAbstractSocket::SocketError error) {
            Later([this, g, error] {
                if (Handshaking()) return HandshakeEnded(g, false, HandshakeProblem());
                if (error == QAbstractSocket::RemoteHostClosedError) return ClosedByPeer(g);
                // A name with several addresses (::1 and 127.0.0.1 for localhost): the next one
                // is tried when this one cannot be reached.
                if (State() == sckConnecting && !candidates_.isEmpty()) {
                    DropSocket();
                    return ConnectTo(g, candidates_.takeFirst());
                }
                Failed(g, ErrorNumber(error), socket_->errorString().toStdString());
            });
        });
        Connecting(g);
        socket_->connectToHost(address, static_cast<quint16>(port_));
    }

    static std::string_view View(const QByteArray& bytes) {
        return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
    }

    // Plain, bytesWritten means the bytes reached the system; under TLS it means they were
    // encrypted into the plain socket's buffer, and they have left once that is empty.
    Taken TakenNow() const {
        const bool waiting = socket_->mode() != QSslSocket::UnencryptedMode && socket_->encryptedBytesToWrite() > 0;
        return waiting ? Taken::HandedToTls : Taken::Left;
    }

    // The peer's close comes after its last data, which Qt may still hold.
    void ClosedByPeer(std::uint64_t g) {
        const QByteArray last = socket_->readAll();
        PeerClosed(g, View(last));
    }

    void Transmit(const std::shared_ptr<ChunkQueue::Chunk>& chunk) override {
        socket_->write(chunk->data(), static_cast<qint64>(chunk->size));
    }

    // Bytes that came in plaintext after the server's go-ahead are discarded (they count
    // toward the handshake's opening only).
    void Secure(const TlsOptions& options) override {
        Discarded(Generation(), View(socket_->readAll()));
        if (!QSslSocket::supportsSsl()) return Handshaken(Generation(), false, "TLS is not available to this Qt");
        QSslConfiguration configuration = socket_->sslConfiguration();
        if (!options.caPath.empty())
            configuration.setCaCertificates(
                QSslCertificate::fromPath(QString::fromStdString(options.caPath) +
                                              (QFileInfo(QString::fromStdString(options.caPath)).isDir() ? "/*" : ""),
                                          QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard));
        configuration.setPeerVerifyMode(options.verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        socket_->setSslConfiguration(configuration);
        socket_->setPeerVerifyName(QString::fromStdString(options.hostName));
        verifyName_ = options.verify ? QString::fromStdString(options.hostName) : QString();
        trust_ = options.caPath.empty() ? "the system's trust store" : "CA " + options.caPath;
        WatchOpening();
        socket_->startClientEncryption();
    }

    // QSslSocket hands the peer's bytes to TLS unseen; its first bytes are peeked at while
    // they still wait in the system, when the notifier that makes Qt read them fires (its
    // event comes to this filter first). Nothing is peeked when Qt's sockets are built
    // otherwise: the opening is then unknown.
    void WatchOpening() {
        opening_.clear();
        for (QSocketNotifier* notifier : socket_->findChildren<QSocketNotifier*>())
            if (notifier->type() == QSocketNotifier::Read) notifier->installEventFilter(this);
    }

    bool eventFilter(QObject* notifier, QEvent* event) override {
        if (event->type() != QEvent::SockAct || !socket_ || !opening_.empty()) return false;
        char bytes[kTlsOpeningBytes];
        const ssize_t n =
            ::recv(static_cast<int>(socket_->socketDescriptor()), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) opening_.assign(bytes, static_cast<std::size_t>(n));
        if (n >= 0) notifier->removeEventFilter(this);
        return false;
    }

    void HandshakeEnded(std::uint64_t g, bool established, const std::string& problem) {
        for (QSocketNotifier* notifier : socket_->findChildren<QSocketNotifier*>()) notifier->removeEventFilter(this);
        Handshaken(g, established, problem, opening_);
    }

    // Which check failed, and against which certificates.
    std::string HandshakeProblem() const {
        const auto errors = socket_->sslHandshakeErrors();
        if (errors.isEmpty()) return socket_->errorString().toStdString();
        return "certificate verify failed: " + errors.first().errorString().toStdString() + " (" + trust_ + ")";
    }

    void Shut() override {
        if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
        lookup_ = -1;
        candidates_.clear();
        DropSocket();
    }

    // The socket goes at once, or once the call in which it was closed has returned. An
    // encrypted one sends close_notify first, as far as the system takes it now.
    void DropSocket() {
        if (!socket_) return;
        QObject::disconnect(socket_, nullptr, this, nullptr);
        if (socket_->isEncrypted()) {
            socket_->disconnectFromHost();
            socket_->flush();
        }
        socket_->abort();
        if (retired_->depth > 0) {
            socket_->setParent(nullptr);
            retired_->sockets.push_back(socket_);
        } else {
            delete socket_;
        }
        socket_ = nullptr;
    }

    std::string OwnAddress() const override {
        return socket_ ? socket_->localAddress().toString().toStdString() : std::string();
    }

    // Bytes Qt has read and the core not yet taken had arrived before a write completed.
    std::uint64_t Unread() const override {
        return socket_ ? static_cast<std::uint64_t>(socket_->bytesAvailable()) : 0;
    }

    std::int32_t port_ = 0;
    int lookup_ = -1;
    QList<QHostAddress> candidates_;  // the name's other addresses, tried in turn
    QSslSocket* socket_ = nullptr;
    std::uint64_t socketNumber_ = 0;  // counts the sockets made, so a report finds its own
    QString verifyName_;              // the name the certificate must carry, when it is checked
    std::string trust_;               // the certificates it is checked against, for the failure text
    std::string opening_;             // the peer's first bytes after StartTls
    std::shared_ptr<Retired> retired_ = std::make_shared<Retired>();
};

QtSocket::QtSocket(QtHost& host) : core_(std::make_shared<Core>(host)) {}
QtSocket::~QtSocket() { core_->Abandon(); }

void QtSocket::SetEvents(SocketEvents* events) { core_->SetEvents(events); }
void QtSocket::RemoteHost(const std::string& host) { core_->RemoteHost(host); }
void QtSocket::RemotePort(std::int32_t port) { core_->RemotePort(port); }
void QtSocket::Connect() { core_->Connect(); }
void QtSocket::SendData(std::string_view text) { core_->SendData(text); }
std::span<char> QtSocket::SendSpace(std::size_t bytes) { return core_->SendSpace(bytes); }
void QtSocket::GetData(std::string& text) { core_->GetData(text); }
void QtSocket::Close() { core_->Close(); }
std::int16_t QtSocket::State() const { return core_->State(); }
std::string QtSocket::LocalAddress() const { return core_->LocalAddress(); }
void QtSocket::StartTls(const TlsOptions& options) { core_->StartTls(options); }
std::size_t QtSocket::QueuedBytes() const { return core_->QueuedBytes(); }

}  // namespace tolvane
