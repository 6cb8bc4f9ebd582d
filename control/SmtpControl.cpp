// Creation, the setters and WinsockState. The other members live beside the rules they
// implement: session/ (send requests, socket events, dialogue, failure replies),
// message/ (recipients, header block, body) and attach/ (attachment list and transfers).
#include "control/SmtpControl.h"

#include <tolvane/smtp/Catalogue.h>
#include "control/ClosedSocket.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

void StoreTrimmedUnlessBlank(std::string& field, const std::string& value) {
    if (!IsBlank(value)) field = Trim(value);
}

}  // namespace

SmtpControl::SmtpControl(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : events_(events), host_(host), wstcp_(std::move(socket)), replyTimer_(host.CreateTimer()) {
    wstcp_->SetEvents(this);
    events_.ControlState(ControlOffline);
}

SmtpControl::~SmtpControl() { wstcp_->SetEvents(nullptr); }

void SmtpControl::Destroy(std::unique_ptr<SmtpControl> control) {
    if (!control || control->depth_ == 0) return;
    control->Abandon();
    control.release()->destroyed_ = true;
}

// The socket and the timer go now, while the host they belong to still exists; the calls
// still unwinding find the cancel flag set and a socket closed for good.
void SmtpControl::Abandon() {
    events_.Cut();
    host_.Cut();
    cancel_ = true;
    messageData_ = false;
    attachmentFile_.Close();
    replyTimer_.reset();
    dialogue_ = DialogueState::None;
    replies_.Clear();
    wstcp_->SetEvents(nullptr);
    try {
        wstcp_->Close();
    } catch (...) {
    }
    wstcp_ = std::make_unique<ClosedSocket>();
}

void SmtpControl::TextContentType(const std::string& StrType) { StoreTrimmedUnlessBlank(textContentType_, StrType); }
void SmtpControl::StyledTextContentType(const std::string& StrType) {
    StoreTrimmedUnlessBlank(styledTextContentType_, StrType);
}
void SmtpControl::TextCharSet(const std::string& StrCharSet) { StoreTrimmedUnlessBlank(textCharSet_, StrCharSet); }
void SmtpControl::StyledTextCharSet(const std::string& StrCharSet) {
    StoreTrimmedUnlessBlank(styledTextCharSet_, StrCharSet);
}

void SmtpControl::ExtraHeaders(const std::string& StrExtraHeaders) {
    if (!IsBlank(StrExtraHeaders)) extraHeaders_ = StrExtraHeaders;
}

void SmtpControl::MessagePriority(std::int32_t LngPriority) {
    if (LngPriority < 1)
        priorityText_.clear();
    else if (LngPriority <= 4)
        priorityText_ = std::to_string(LngPriority);
}

void SmtpControl::ReturnReceipt(bool BoolReturn) { returnReceipt_ = BoolReturn; }
void SmtpControl::MailerName(const std::string& StrMailerName) { mailerName_ = StrMailerName; }
void SmtpControl::EncodeType(std::int32_t LngType) { encodeFlag_ = LngType == 1; }
void SmtpControl::CarbonCopies(const std::string& StrRecipients) { carbonCopies_ = StrRecipients; }
void SmtpControl::BlindCarbonCopies(const std::string& StrRecipients) { blindCarbonCopies_ = StrRecipients; }
void SmtpControl::MailerVersion(const std::string& StrMailerVersion) { mailerVersion_ = StrMailerVersion; }
void SmtpControl::MessageText(const Variant& VarMessage) { messageText_ = VarMessage; }
void SmtpControl::MessageStyledText(const Variant& VarMessage) { messageStyledText_ = VarMessage; }
void SmtpControl::MessageSubject(const std::string& StrSubject) { messageSubject_ = StrSubject; }
void SmtpControl::SenderName(const std::string& StrName) { senderName_ = StrName; }
void SmtpControl::MessageFrom(const std::string& StrMailFrom) { messageFrom_ = StrMailFrom; }
void SmtpControl::ReturnAddress(const std::string& StrAddress) { returnAddress_ = StrAddress; }

void SmtpControl::MessageTo(const std::string& StrRcptTo) {
    envelopeTo_ = StrRcptTo;
    headerTo_ = StrRcptTo;
}

void SmtpControl::ServerName(const std::string& StrServerName) { serverName_ = StrServerName; }
void SmtpControl::ServerPort(std::int32_t LngServerPort) { serverPort_ = LngServerPort; }

void SmtpControl::SecurityMode(std::int32_t LngMode) {
    if (LngMode >= SecurityNone && LngMode <= SecurityImplicitTls) securityMode_ = LngMode;
}
void SmtpControl::UserName(const std::string& StrUser) { userName_ = StrUser; }
void SmtpControl::Password(const std::string& StrPassword) { password_ = StrPassword; }
void SmtpControl::CertificateAuthority(const std::string& StrPath) { tls_.caPath = Trim(StrPath); }
void SmtpControl::SkipCertificateCheck(bool BoolSkip) { tls_.verify = !BoolSkip; }
void SmtpControl::AuthWithoutTls(bool BoolAllow) { authWithoutTls_ = BoolAllow; }
void SmtpControl::ReplyTimeout(std::int32_t LngSeconds) {
    if (LngSeconds >= 0) replyTimeout_ = LngSeconds;
}

void SmtpControl::StandardHeaders(bool BoolStandard) { standardHeaders_ = BoolStandard; }

std::int16_t SmtpControl::WinsockState() const {
    try {
        return wstcp_->State();
    } catch (...) {
        return sckClosed;
    }
}

void SmtpControl::RaiseLastError(const RuntimeFailure& failure) {
    events_.LastError(failure.Number(), failure.Description());
}

void SmtpControl::RaiseLastError(std::int32_t number) {
    events_.LastError(number, std::string(catalogue::ErrorText(number)));
}

void SmtpControl::RaiseSocketState() { events_.SocketState(WinsockState()); }

}  // namespace tolvane
