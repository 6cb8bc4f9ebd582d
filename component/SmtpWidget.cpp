#include <tolvane/smtp/SmtpWidget.h>

#include <QFile>
#include <QPainter>
#include <atomic>

#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/Smtp.h>
#include "component/AboutPage.h"
#include "component/EventSignals.h"
#include "component/Latin1.h"
#include "component/Pictures.h"

namespace tolvane::widgets {
namespace {

std::atomic<int> liveControls{0};

}  // namespace

Smtp::Smtp(QWidget* parent)
    : QWidget(parent),
      host_(std::make_unique<QtHost>()),
      events_(std::make_unique<EventSignals>(*this)),
      control_(std::make_unique<tolvane::Smtp>(*events_, *host_, std::make_unique<QtSocket>(*host_))) {
    ++liveControls;
    events_->Created();
    setFixedSize(kSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setVisible(false);  // explicitly hidden: a parent's show() leaves it so
}

// Members go in reverse order: the control before the sink and the host it refers to.
Smtp::~Smtp() { --liveControls; }

int Smtp::LiveControls() { return liveControls.load(); }

void Smtp::setVisible(bool visible) { QWidget::setVisible(visible && designMode_); }

void Smtp::SetDesignMode(bool on) {
    designMode_ = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    // A child shown before its parent appears with it; a window is left to its owner.
    if (!on || parentWidget() != nullptr) setVisible(on);
    update();
}

void Smtp::paintEvent(QPaintEvent*) {
    if (!designMode_) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(kLightGrey));
    painter.drawPixmap(0, 0, ControlPicture());
}

qint16 Smtp::WinsockState() const { return control_->WinsockState(); }

void Smtp::TextContentType(const QString& StrType) { control_->TextContentType(ToBytes(StrType)); }
void Smtp::StyledTextContentType(const QString& StrType) { control_->StyledTextContentType(ToBytes(StrType)); }
void Smtp::TextCharSet(const QString& StrCharSet) { control_->TextCharSet(ToBytes(StrCharSet)); }
void Smtp::StyledTextCharSet(const QString& StrCharSet) { control_->StyledTextCharSet(ToBytes(StrCharSet)); }
void Smtp::ExtraHeaders(const QString& StrExtraHeaders) { control_->ExtraHeaders(ToBytes(StrExtraHeaders)); }
void Smtp::MessagePriority(qint32 LngPriority) { control_->MessagePriority(LngPriority); }
void Smtp::ReturnReceipt(bool BoolReturn) { control_->ReturnReceipt(BoolReturn); }
void Smtp::MailerName(const QString& StrMailerName) { control_->MailerName(ToBytes(StrMailerName)); }
void Smtp::EncodeType(qint32 LngType) { control_->EncodeType(LngType); }
void Smtp::CarbonCopies(const QString& StrRecipients) { control_->CarbonCopies(ToBytes(StrRecipients)); }
void Smtp::BlindCarbonCopies(const QString& StrRecipients) { control_->BlindCarbonCopies(ToBytes(StrRecipients)); }
void Smtp::MailerVersion(const QString& StrMailerVersion) { control_->MailerVersion(ToBytes(StrMailerVersion)); }
void Smtp::MessageText(const QString& VarMessage) { control_->MessageText(Variant(ToBytes(VarMessage))); }
void Smtp::MessageStyledText(const QString& VarMessage) { control_->MessageStyledText(Variant(ToBytes(VarMessage))); }
void Smtp::MessageSubject(const QString& StrSubject) { control_->MessageSubject(ToBytes(StrSubject)); }
void Smtp::SenderName(const QString& StrName) { control_->SenderName(ToBytes(StrName)); }
void Smtp::MessageFrom(const QString& StrMailFrom) { control_->MessageFrom(ToBytes(StrMailFrom)); }
void Smtp::ReturnAddress(const QString& StrAddress) { control_->ReturnAddress(ToBytes(StrAddress)); }

bool Smtp::AttachFiles(const QStringList& StrFiles) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(StrFiles.size()));
    for (const QString& path : StrFiles) {
        const QByteArray encoded = QFile::encodeName(path);
        paths.emplace_back(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    return control_->AttachFiles(TextArray::FromIndex1(paths));
}

void Smtp::MessageTo(const QString& StrRcptTo) { control_->MessageTo(ToBytes(StrRcptTo)); }
void Smtp::ServerName(const QString& StrServerName) { control_->ServerName(ToBytes(StrServerName)); }
void Smtp::ServerPort(qint32 LngServerPort) { control_->ServerPort(LngServerPort); }
void Smtp::SecurityMode(qint32 LngMode) { control_->SecurityMode(LngMode); }
void Smtp::UserName(const QString& StrUser) { control_->UserName(ToBytes(StrUser)); }
void Smtp::Password(const QString& StrPassword) { control_->Password(ToBytes(StrPassword)); }
void Smtp::CertificateAuthority(const QString& StrPath) {
    control_->CertificateAuthority(QFile::encodeName(StrPath).toStdString());
}
void Smtp::SkipCertificateCheck(bool BoolSkip) { control_->SkipCertificateCheck(BoolSkip); }
void Smtp::AuthWithoutTls(bool BoolAllow) { control_->AuthWithoutTls(BoolAllow); }
void Smtp::ReplyTimeout(qint32 LngSeconds) { control_->ReplyTimeout(LngSeconds); }
void Smtp::StandardHeaders(bool BoolStandard) { control_->StandardHeaders(BoolStandard); }
void Smtp::CancelSend() { control_->CancelSend(); }
void Smtp::SendMessage() { control_->SendMessage(); }
void Smtp::SendMessageWithFiles() { control_->SendMessageWithFiles(); }

void Smtp::ShowAbout() {
    auto* page = new AboutPage(window());
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->open();
}

}  // namespace tolvane::widgets
