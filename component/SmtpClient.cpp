#include <tolvane/smtp/SmtpClient.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>

#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/Smtp.h>
#include "component/ClientEvents.h"
#include "component/TextBytes.h"
#include "component/ThreadCheck.h"
#include "control/SettingRules.h"

namespace tolvane {
namespace {

using widgets::ToBytes;

std::string PathBytes(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

std::string ByteString(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

template <typename T>
bool Replace(T& kept, T value) {
    if (kept == value) return false;
    kept = std::move(value);
    return true;
}

}  // namespace

SmtpClient::SmtpClient(QObject* parent)
    : QObject(parent),
      host_(std::make_unique<QtHost>()),
      events_(std::make_unique<ClientEvents>(*this)),
      control_(std::make_unique<Smtp>(*events_, *host_, std::make_unique<QtSocket>(*host_))) {
    events_->Created();
}

// Members go in reverse order: the control before the sink and the host it refers to.
SmtpClient::~SmtpClient() = default;

bool SmtpClient::OnOwnThread() const { return widgets::OnThreadOf(*this, warnedThread_); }

int SmtpClient::socketState() const { return control_->WinsockState(); }

// Each setting is kept as the host gave it, then handed to the control; the numbers are
// kept as the control takes them (a priority of 5 or more and an unknown mode change nothing).
void SmtpClient::Hand(const QString& value, void (Smtp::*setter)(const std::string&)) {
    (control_.get()->*setter)(ToBytes(value));
}

bool SmtpClient::Store(QString& kept, const QString& value, void (Smtp::*setter)(const std::string&)) {
    Hand(value, setter);
    return Replace(kept, value);
}

bool SmtpClient::StorePath(QString& kept, const QString& value, void (Smtp::*setter)(const std::string&)) {
    (control_.get()->*setter)(PathBytes(value));
    return Replace(kept, value);
}

bool SmtpClient::Store(QString& kept, const QString& value, void (Smtp::*setter)(const Variant&)) {
    (control_.get()->*setter)(Variant(ToBytes(value)));
    return Replace(kept, value);
}

bool SmtpClient::Store(bool& kept, bool value, void (Smtp::*setter)(bool)) {
    (control_.get()->*setter)(value);
    return Replace(kept, value);
}

template <typename Number>
bool SmtpClient::Store(Number& kept, qint32 value, std::optional<std::int32_t> (*rule)(std::int32_t),
                       void (Smtp::*setter)(std::int32_t)) {
    (control_.get()->*setter)(value);
    const std::optional<std::int32_t> taken = rule(value);
    return taken && Replace(kept, static_cast<Number>(*taken));
}

// The settings' setters (control/SettingList.cmake).
#include "component/SmtpClientSetters.cpp.inc"

bool SmtpClient::attachFiles(const QStringList& paths) {
    if (!OnOwnThread()) return false;
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) bytes.push_back(PathBytes(path));
    return control_->AttachFiles(TextArray::FromIndex1(bytes));
}

bool SmtpClient::attachData(const QString& name, const QByteArray& bytes, const QString& contentType) {
    return OnOwnThread() && control_->AttachData(ToBytes(name), ByteString(bytes), ToBytes(contentType));
}

// A device that goes away, or closes before its read channel has finished, fails the part.
bool SmtpClient::attachDevice(const QString& name, QIODevice* device, qint64 size, const QString& contentType) {
    if (!OnOwnThread()) return false;
    AttachmentReader reader;
    if (device != nullptr) {
        auto finished = std::make_shared<bool>(false);
        connect(device, &QIODevice::readChannelFinished, this, [finished] { *finished = true; });
        reader = [device = QPointer<QIODevice>(device), finished](std::span<unsigned char> room) -> std::int64_t {
            if (!device || !device->isOpen()) return -1;
            const qint64 got = device->read(reinterpret_cast<char*>(room.data()), static_cast<qint64>(room.size()));
            if (got > 0) return got;
            if (!device->isSequential()) return got == 0 ? 0 : -1;
            if (*finished) return 0;
            return got == 0 ? kReaderPending : -1;
        };
    }
    return control_->AttachReader(ToBytes(name), std::move(reader), size, ToBytes(contentType));
}

bool SmtpClient::addInline(const QString& path, const QString& contentId, const QString& contentType) {
    return OnOwnThread() && control_->AddInline(PathBytes(path), ToBytes(contentId), ToBytes(contentType));
}

bool SmtpClient::addInlineData(const QString& name, const QByteArray& bytes, const QString& contentId,
                               const QString& contentType) {
    return OnOwnThread() &&
           control_->AddInlineData(ToBytes(name), ByteString(bytes), ToBytes(contentId), ToBytes(contentType));
}

bool SmtpClient::addCalendar(const QString& calendar) {
    return OnOwnThread() && control_->AddCalendar(ToBytes(calendar));
}

bool SmtpClient::addCalendarFile(const QString& path) {
    return OnOwnThread() && control_->AddCalendarFile(PathBytes(path));
}

void SmtpClient::cancel() {
    if (OnOwnThread()) control_->CancelSend();
}

void SmtpClient::closeConnection() {
    if (OnOwnThread()) control_->CloseConnection();
}

void SmtpClient::send() { Send(&Smtp::SendMessage); }

// A list the control refuses raises its error (failed); the request goes ahead all the
// same, so that it ends with its outcome.
void SmtpClient::sendWithFiles(const QStringList& paths) {
    if (!OnOwnThread()) return;
    if (!paths.isEmpty()) attachFiles(paths);
    Send(&Smtp::SendMessageWithFiles);
}

// While a request is under way the application's events pass here, so that a quit (the
// Quit event that QCoreApplication::quit sends) cancels it: the loop that would resume the
// send is ending, and the request ends as cancelled before exec() returns rather than stay
// suspended. The watch ends with the request's outcome.
void SmtpClient::Send(void (Smtp::*send)()) {
    if (!OnOwnThread()) return;
    if (!watchingQuit_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        watchingQuit_ = true;
    }
    if (percentage_ != 0) {
        const QPointer<SmtpClient> self(this);
        percentage_ = 0;
        Q_EMIT percentageChanged(0);
        if (!self) return;
    }
    (control_.get()->*send)();
}

void SmtpClient::RequestEnded() {
    if (!watchingQuit_ || control_->WinsockState() != sckClosed) return;
    QCoreApplication::instance()->removeEventFilter(this);
    watchingQuit_ = false;
}

bool SmtpClient::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) control_->CancelSend();
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvane
