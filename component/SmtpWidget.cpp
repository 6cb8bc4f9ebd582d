#include <tolvane/smtp/SmtpWidget.h>

#include <QPainter>
#include <QPointer>
#include <atomic>

#include "component/AboutPage.h"
#include "component/Pictures.h"
#include "component/ThreadCheck.h"

namespace tolvane::widgets {
namespace {

std::atomic<int> liveControls{0};

}  // namespace
}  // namespace tolvane::widgets

using namespace tolvane::widgets;
using tolvane::SmtpClient;

TolvaneSmtp::TolvaneSmtp(QWidget* parent) : QWidget(parent), client_(new SmtpClient(this)) {
    ++liveControls;
    RelayEvents();
    setFixedSize(kSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setVisible(false);  // explicitly hidden: a parent's show() leaves it so
}

TolvaneSmtp::~TolvaneSmtp() { --liveControls; }

// The client's signals under the control's names. A receiver may delete the widget (and
// with it the client) in any of them, so nothing is touched after an emission.
void TolvaneSmtp::RelayEvents() {
    connect(client_, &SmtpClient::dataReturned, this, &TolvaneSmtp::DataReturn);
    connect(client_, &SmtpClient::percentageSent, this, &TolvaneSmtp::PercentageSent);
    connect(client_, &SmtpClient::status, this, &TolvaneSmtp::Status);
    connect(client_, &SmtpClient::failed, this, &TolvaneSmtp::LastError);
    connect(client_, &SmtpClient::sendCompleted, this, &TolvaneSmtp::SendComplete);
    connect(client_, &SmtpClient::socketStateReported, this,
            [this](int state) { Q_EMIT SocketState(static_cast<qint16>(state)); });
    connect(client_, &SmtpClient::controlStateReported, this,
            [this](int state) { Q_EMIT ControlState(static_cast<qint16>(state)); });
    connect(client_, &SmtpClient::recipientRefused, this, &TolvaneSmtp::RecipientRefused);
    connect(client_, &SmtpClient::finished, this, [this](int kind, int number, const QString& text) {
        const QPointer<TolvaneSmtp> self(this);
        Q_EMIT Outcome(kind, number, text);
        if (self) Q_EMIT finished(kind, number, text);
    });
    connect(client_, &SmtpClient::controlStateChanged, this, &TolvaneSmtp::controlStateChanged);
    connect(client_, &SmtpClient::socketStateChanged, this, &TolvaneSmtp::socketStateChanged);
    connect(client_, &SmtpClient::percentageChanged, this, &TolvaneSmtp::progress);
}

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

qint16 TolvaneSmtp::WinsockState() const { return static_cast<qint16>(client_->socketState()); }

// The settings' slots (control/SettingList.cmake).
#include "component/SmtpWidgetSlots.cpp.inc"

bool TolvaneSmtp::AttachFiles(const QStringList& StrFiles) { return client_->attachFiles(StrFiles); }

bool TolvaneSmtp::AttachData(const QString& StrName, const QByteArray& Bytes, const QString& StrContentType) {
    return client_->attachData(StrName, Bytes, StrContentType);
}

bool TolvaneSmtp::AttachDevice(const QString& StrName, QIODevice* Device, qint64 LngSize,
                               const QString& StrContentType) {
    return client_->attachDevice(StrName, Device, LngSize, StrContentType);
}

bool TolvaneSmtp::AddInline(const QString& StrPath, const QString& StrContentId, const QString& StrContentType) {
    return client_->addInline(StrPath, StrContentId, StrContentType);
}

bool TolvaneSmtp::AddInline(const QString& StrName, const QByteArray& Bytes, const QString& StrContentId,
                            const QString& StrContentType) {
    return client_->addInlineData(StrName, Bytes, StrContentId, StrContentType);
}

bool TolvaneSmtp::AddCalendar(const QString& StrCalendar) { return client_->addCalendar(StrCalendar); }

bool TolvaneSmtp::AddCalendarFile(const QString& StrPath) { return client_->addCalendarFile(StrPath); }

void TolvaneSmtp::CancelSend() { client_->cancel(); }
void TolvaneSmtp::CloseConnection() { client_->closeConnection(); }
void TolvaneSmtp::SendMessage() { client_->send(); }

void TolvaneSmtp::SendMessageWithFiles() { client_->sendWithFiles(); }

void TolvaneSmtp::ShowAbout() {
    if (!OnThreadOf(*this, warnedThread_)) return;
    auto* page = new AboutPage(window());
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->open();
}
