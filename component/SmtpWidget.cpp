#include <tolvane/smtp/SmtpWidget.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <atomic>

#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/Smtp.h>
#include "component/AboutPage.h"
#include "component/EventSignals.h"
#include "component/Pictures.h"
#include "component/TextBytes.h"
#include "control/SettingRules.h"

namespace tolvane::widgets {
namespace {

std::atomic<int> liveControls{0};

}  // namespace
}  // namespace tolvane::widgets

using namespace tolvane::widgets;
using tolvane::sckClosed;
using tolvane::TextArray;
using tolvane::Variant;

TolvaneSmtp::TolvaneSmtp(QWidget* parent)
    : QWidget(parent),
      host_(std::make_unique<tolvane::QtHost>()),
      events_(std::make_unique<EventSignals>(*this)),
      control_(std::make_unique<tolvane::Smtp>(*events_, *host_, std::make_unique<tolvane::QtSocket>(*host_))) {
    ++liveControls;
    events_->Created();
    setFixedSize(kSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setVisible(false);  // explicitly hidden: a parent's show() leaves it so
}

// Members go in reverse order: the control before the sink and the host it refers to.
TolvaneSmtp::~TolvaneSmtp() { --liveControls; }

int TolvaneSmtp::LiveControls() { return liveControls.load(); }

void TolvaneSmtp::setVisible(bool visible) { QWidget::setVisible(visible && designMode_); }

void TolvaneSmtp::SetDesignMode(bool on) {
    designMode_ = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    // A child shown before its parent appears with it; a window is left to its owner.
    if (!on || parentWidget() != nullptr) setVisible(on);
    update();
}

void TolvaneSmtp::paintEvent(QPaintEvent*) {
    if (!designMode_) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(kLightGrey));
    painter.drawPixmap(0, 0, ControlPicture());
}

qint16 TolvaneSmtp::WinsockState() const { return control_->WinsockState(); }

// Each setting is kept as the host gave it, then handed to the control; the numbers are
// kept as the control takes them (a priority of 5 or more and an unknown mode change nothing).
void TolvaneSmtp::Hand(const QString& value, void (tolvane::Smtp::*setter)(const std::string&)) {
    (control_.get()->*setter)(ToBytes(value));
}

void TolvaneSmtp::Store(QString& kept, const QString& value, void (tolvane::Smtp::*setter)(const std::string&)) {
    kept = value;
    Hand(value, setter);
}

void TolvaneSmtp::StorePath(QString& kept, const QString& value, void (tolvane::Smtp::*setter)(const std::string&)) {
    kept = value;
    (control_.get()->*setter)(QFile::encodeName(value).toStdString());
}

void TolvaneSmtp::Store(QString& kept, const QString& value, void (tolvane::Smtp::*setter)(const Variant&)) {
    kept = value;
    (control_.get()->*setter)(Variant(ToBytes(value)));
}

void TolvaneSmtp::Store(bool& kept, bool value, void (tolvane::Smtp::*setter)(bool)) {
    kept = value;
    (control_.get()->*setter)(value);
}

template <typename Number>
void TolvaneSmtp::Store(Number& kept, qint32 value, std::optional<std::int32_t> (*rule)(std::int32_t),
                        void (tolvane::Smtp::*setter)(std::int32_t)) {
    if (const std::optional<std::int32_t> taken = rule(value)) kept = static_cast<Number>(*taken);
    (control_.get()->*setter)(value);
}

// The settings' slots (control/SettingList.cmake).
#include "component/SmtpWidgetSlots.cpp.inc"

namespace {

std::string PathBytes(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

std::string ByteString(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

bool TolvaneSmtp::AttachFiles(const QStringList& StrFiles) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(StrFiles.size()));
    for (const QString& path : StrFiles) paths.push_back(PathBytes(path));
    return control_->AttachFiles(TextArray::FromIndex1(paths));
}

bool TolvaneSmtp::AttachData(const QString& StrName, const QByteArray& Bytes, const QString& StrContentType) {
    return control_->AttachData(ToBytes(StrName), ByteString(Bytes), ToBytes(StrContentType));
}

// A device that goes away, or closes before its read channel has finished, fails the part.
bool TolvaneSmtp::AttachDevice(const QString& StrName, QIODevice* Device, qint64 LngSize,
                               const QString& StrContentType) {
    tolvane::AttachmentReader reader;
    if (Device != nullptr) {
        auto finished = std::make_shared<bool>(false);
        connect(Device, &QIODevice::readChannelFinished, this, [finished] { *finished = true; });
        reader = [device = QPointer<QIODevice>(Device), finished](std::span<unsigned char> room) -> std::int64_t {
            if (!device || !device->isOpen()) return -1;
            const qint64 got = device->read(reinterpret_cast<char*>(room.data()), static_cast<qint64>(room.size()));
            if (got > 0) return got;
            if (!device->isSequential()) return got == 0 ? 0 : -1;
            if (*finished) return 0;
            return got == 0 ? tolvane::kReaderPending : -1;
        };
    }
    return control_->AttachReader(ToBytes(StrName), std::move(reader), LngSize, ToBytes(StrContentType));
}

bool TolvaneSmtp::AddInline(const QString& StrPath, const QString& StrContentId, const QString& StrContentType) {
    return control_->AddInline(PathBytes(StrPath), ToBytes(StrContentId), ToBytes(StrContentType));
}

bool TolvaneSmtp::AddInline(const QString& StrName, const QByteArray& Bytes, const QString& StrContentId,
                            const QString& StrContentType) {
    return control_->AddInlineData(ToBytes(StrName), ByteString(Bytes), ToBytes(StrContentId), ToBytes(StrContentType));
}

bool TolvaneSmtp::AddCalendar(const QString& StrCalendar) { return control_->AddCalendar(ToBytes(StrCalendar)); }

bool TolvaneSmtp::AddCalendarFile(const QString& StrPath) { return control_->AddCalendarFile(PathBytes(StrPath)); }

void TolvaneSmtp::CancelSend() { control_->CancelSend(); }

void TolvaneSmtp::CloseConnection() { control_->CloseConnection(); }
void TolvaneSmtp::SendMessage() { Send(&tolvane::Smtp::SendMessage); }
void TolvaneSmtp::SendMessageWithFiles() { Send(&tolvane::Smtp::SendMessageWithFiles); }

// While a request is under way the application's events pass here, so that a quit (the
// Quit event that QCoreApplication::quit sends) cancels it: the send runs inside this call,
// and exec() can only return once it has ended. The watch ends with the request's outcome.
void TolvaneSmtp::Send(void (tolvane::Smtp::*send)()) {
    if (!watchingQuit_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        watchingQuit_ = true;
    }
    (control_.get()->*send)();
}

void TolvaneSmtp::RequestEnded() {
    if (!watchingQuit_ || control_->WinsockState() != sckClosed) return;
    QCoreApplication::instance()->removeEventFilter(this);
    watchingQuit_ = false;
}

bool TolvaneSmtp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) control_->CancelSend();
    return QWidget::eventFilter(watched, event);
}

void TolvaneSmtp::ShowAbout() {
    auto* page = new AboutPage(window());
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->open();
}
