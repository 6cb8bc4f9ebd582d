#include <tolvane/smtp/SmtpWidget.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <atomic>

#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/Smtp.h>
#include "component/AboutPage.h"
#include "component/EventSignals.h"
#include "component/TextBytes.h"
#include "component/Pictures.h"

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
// kept as the control reads them (a priority of 5 or more and an unknown mode change nothing).
void TolvaneSmtp::TextContentType(const QString& StrType) { Store(kept_.textContentType, StrType, &tolvane::Smtp::TextContentType); }
void TolvaneSmtp::StyledTextContentType(const QString& StrType) {
    Store(kept_.styledTextContentType, StrType, &tolvane::Smtp::StyledTextContentType);
}
void TolvaneSmtp::TextCharSet(const QString& StrCharSet) { Store(kept_.textCharSet, StrCharSet, &tolvane::Smtp::TextCharSet); }
void TolvaneSmtp::StyledTextCharSet(const QString& StrCharSet) {
    Store(kept_.styledTextCharSet, StrCharSet, &tolvane::Smtp::StyledTextCharSet);
}
void TolvaneSmtp::ExtraHeaders(const QString& StrExtraHeaders) {
    Store(kept_.extraHeaders, StrExtraHeaders, &tolvane::Smtp::ExtraHeaders);
}

void TolvaneSmtp::MessagePriority(qint32 LngPriority) {
    if (LngPriority < 1)
        kept_.priority = PriorityNone;
    else if (LngPriority <= PriorityLowest)
        kept_.priority = static_cast<Priority>(LngPriority);
    control_->MessagePriority(LngPriority);
}

void TolvaneSmtp::ReturnReceipt(bool BoolReturn) { Store(kept_.returnReceipt, BoolReturn, &tolvane::Smtp::ReturnReceipt); }
void TolvaneSmtp::MailerName(const QString& StrMailerName) { Store(kept_.mailerName, StrMailerName, &tolvane::Smtp::MailerName); }

void TolvaneSmtp::EncodeType(qint32 LngType) {
    kept_.encoding = LngType == EncodeUuencode ? EncodeUuencode : EncodeBase64;
    control_->EncodeType(LngType);
}

void TolvaneSmtp::CarbonCopies(const QString& StrRecipients) {
    Store(kept_.carbonCopies, StrRecipients, &tolvane::Smtp::CarbonCopies);
}
void TolvaneSmtp::BlindCarbonCopies(const QString& StrRecipients) {
    Store(kept_.blindCarbonCopies, StrRecipients, &tolvane::Smtp::BlindCarbonCopies);
}
void TolvaneSmtp::MailerVersion(const QString& StrMailerVersion) {
    Store(kept_.mailerVersion, StrMailerVersion, &tolvane::Smtp::MailerVersion);
}
void TolvaneSmtp::MessageText(const QString& VarMessage) {
    kept_.messageText = VarMessage;
    control_->MessageText(Variant(ToBytes(VarMessage)));
}
void TolvaneSmtp::MessageStyledText(const QString& VarMessage) {
    kept_.messageStyledText = VarMessage;
    control_->MessageStyledText(Variant(ToBytes(VarMessage)));
}
void TolvaneSmtp::MessageSubject(const QString& StrSubject) {
    Store(kept_.messageSubject, StrSubject, &tolvane::Smtp::MessageSubject);
}
void TolvaneSmtp::SenderName(const QString& StrName) { Store(kept_.senderName, StrName, &tolvane::Smtp::SenderName); }
void TolvaneSmtp::MessageFrom(const QString& StrMailFrom) { Store(kept_.messageFrom, StrMailFrom, &tolvane::Smtp::MessageFrom); }
void TolvaneSmtp::ReturnAddress(const QString& StrAddress) {
    Store(kept_.returnAddress, StrAddress, &tolvane::Smtp::ReturnAddress);
}

bool TolvaneSmtp::AttachFiles(const QStringList& StrFiles) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(StrFiles.size()));
    for (const QString& path : StrFiles) {
        const QByteArray encoded = QFile::encodeName(path);
        paths.emplace_back(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    return control_->AttachFiles(TextArray::FromIndex1(paths));
}

void TolvaneSmtp::MessageTo(const QString& StrRcptTo) { Store(kept_.messageTo, StrRcptTo, &tolvane::Smtp::MessageTo); }
void TolvaneSmtp::ServerName(const QString& StrServerName) {
    Store(kept_.serverName, StrServerName, &tolvane::Smtp::ServerName);
}
void TolvaneSmtp::ServerPort(qint32 LngServerPort) {
    kept_.serverPort = LngServerPort;
    control_->ServerPort(LngServerPort);
}
void TolvaneSmtp::LocalHostName(const QString& StrName) {
    Store(kept_.localHostName, StrName, &tolvane::Smtp::LocalHostName);
}

void TolvaneSmtp::SecurityMode(qint32 LngMode) {
    if (LngMode >= SecurityNone && LngMode <= SecurityImplicitTls) kept_.security = static_cast<Security>(LngMode);
    control_->SecurityMode(LngMode);
}

void TolvaneSmtp::UserName(const QString& StrUser) { Store(kept_.userName, StrUser, &tolvane::Smtp::UserName); }
void TolvaneSmtp::Password(const QString& StrPassword) { control_->Password(ToBytes(StrPassword)); }
void TolvaneSmtp::AccessToken(const QString& StrToken) { control_->AccessToken(ToBytes(StrToken)); }
void TolvaneSmtp::CertificateAuthority(const QString& StrPath) {
    kept_.certificateAuthority = StrPath;
    control_->CertificateAuthority(QFile::encodeName(StrPath).toStdString());
}
void TolvaneSmtp::SkipCertificateCheck(bool BoolSkip) {
    Store(kept_.skipCertificateCheck, BoolSkip, &tolvane::Smtp::SkipCertificateCheck);
}
void TolvaneSmtp::AuthWithoutTls(bool BoolAllow) { Store(kept_.authWithoutTls, BoolAllow, &tolvane::Smtp::AuthWithoutTls); }
void TolvaneSmtp::ReplyTimeout(qint32 LngSeconds) { StoreSeconds(kept_.replyTimeout, LngSeconds, &tolvane::Smtp::ReplyTimeout); }
void TolvaneSmtp::StandardHeaders(bool BoolStandard) {
    Store(kept_.standardHeaders, BoolStandard, &tolvane::Smtp::StandardHeaders);
}
void TolvaneSmtp::ExtendedHello(bool BoolExtended) { Store(kept_.extendedHello, BoolExtended, &tolvane::Smtp::ExtendedHello); }
void TolvaneSmtp::KeepConnection(qint32 LngSeconds) {
    StoreSeconds(kept_.keepConnection, LngSeconds, &tolvane::Smtp::KeepConnection);
}

void TolvaneSmtp::CancelSend() { control_->CancelSend(); }

void TolvaneSmtp::CloseConnection() { control_->CloseConnection(); }
void TolvaneSmtp::SendMessage() { Send(&tolvane::Smtp::SendMessage); }
void TolvaneSmtp::SendMessageWithFiles() { Send(&tolvane::Smtp::SendMessageWithFiles); }

void TolvaneSmtp::Store(QString& kept, const QString& value, void (tolvane::Smtp::*setter)(const std::string&)) {
    kept = value;
    (control_.get()->*setter)(ToBytes(value));
}

void TolvaneSmtp::Store(bool& kept, bool value, void (tolvane::Smtp::*setter)(bool)) {
    kept = value;
    (control_.get()->*setter)(value);
}

// A number of seconds: a negative one changes nothing, in the control as here.
void TolvaneSmtp::StoreSeconds(qint32& kept, qint32 value, void (tolvane::Smtp::*setter)(std::int32_t)) {
    if (value >= 0) kept = value;
    (control_.get()->*setter)(value);
}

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
