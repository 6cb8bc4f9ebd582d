// Creation, destruction, the setters and WinsockState. The other members live beside the
// rules they implement: session/ (send requests, socket events, dialogue, failure replies,
// outcomes), message/ (recipients, header block, body) and attach/ (attachments).
#include "control/SmtpControl.h"

#include <tolvane/smtp/Catalogue.h>
#include "control/ClosedSocket.h"
#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

void StoreTrimmedUnlessBlank(std::string& field, const std::string& value) {
    if (!IsBlank(value)) field = Trim(value);
}

// A charset name goes into a quoted parameter and an encoded word: only RFC 2978 names.
void StoreCharSet(std::string& field, const std::string& value) {
    if (IsMimeCharsetName(Trim(value))) field = Trim(value);
}

}  // namespace

SmtpControl::SmtpControl(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : events_(events),
      host_(host),
      wstcp_(std::move(socket)),
      replyTimer_(host.CreateTimer()),
      idleTimer_(host.CreateTimer()) {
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
    send_.transfer.cancel = true;
    send_.messageData = false;
    send_.transfer.file.Close();
    replyTimer_.reset();
    idleTimer_.reset();
    connection_ = Connection();
    wstcp_->SetEvents(nullptr);
    try {
        wstcp_->Close();
    } catch (...) {
    }
    wstcp_ = std::make_unique<ClosedSocket>();
}

void SmtpControl::TextContentType(const std::string& StrType) {
    StoreTrimmedUnlessBlank(settings_.textContentType, StrType);
}
void SmtpControl::StyledTextContentType(const std::string& StrType) {
    StoreTrimmedUnlessBlank(settings_.styledTextContentType, StrType);
}
void SmtpControl::TextCharSet(const std::string& StrCharSet) { StoreCharSet(settings_.textCharSet, StrCharSet); }
void SmtpControl::StyledTextCharSet(const std::string& StrCharSet) { StoreCharSet(settings_.styledTextCharSet, StrCharSet); }

void SmtpControl::ExtraHeaders(const std::string& StrExtraHeaders) {
    if (!IsBlank(StrExtraHeaders)) settings_.extraHeaders = StrExtraHeaders;
}

void SmtpControl::MessagePriority(std::int32_t LngPriority) {
    if (LngPriority < 1)
        settings_.priorityText.clear();
    else if (LngPriority <= 4)
        settings_.priorityText = std::to_string(LngPriority);
}

void SmtpControl::ReturnReceipt(bool BoolReturn) { settings_.returnReceipt = BoolReturn; }
void SmtpControl::MailerName(const std::string& StrMailerName) { settings_.mailerName = StrMailerName; }
void SmtpControl::EncodeType(std::int32_t LngType) { settings_.encodeFlag = LngType == 1; }
void SmtpControl::CarbonCopies(const std::string& StrRecipients) { settings_.carbonCopies = StrRecipients; }
void SmtpControl::BlindCarbonCopies(const std::string& StrRecipients) { settings_.blindCarbonCopies = StrRecipients; }
void SmtpControl::MailerVersion(const std::string& StrMailerVersion) { settings_.mailerVersion = StrMailerVersion; }
void SmtpControl::MessageText(const Variant& VarMessage) { settings_.messageText = VarMessage; }
void SmtpControl::MessageStyledText(const Variant& VarMessage) { settings_.messageStyledText = VarMessage; }
void SmtpControl::MessageSubject(const std::string& StrSubject) { settings_.messageSubject = StrSubject; }
void SmtpControl::SenderName(const std::string& StrName) { settings_.senderName = StrName; }
void SmtpControl::MessageFrom(const std::string& StrMailFrom) { settings_.messageFrom = StrMailFrom; }
void SmtpControl::ReturnAddress(const std::string& StrAddress) { settings_.returnAddress = StrAddress; }

void SmtpControl::MessageTo(const std::string& StrRcptTo) {
    settings_.envelopeTo = StrRcptTo;
    settings_.headerTo = StrRcptTo;
}

void SmtpControl::ServerName(const std::string& StrServerName) { settings_.serverName = StrServerName; }
void SmtpControl::LocalHostName(const std::string& StrName) {
    const std::string name = Trim(StrName);
    if (name.empty() || IsValidHostName(name) || IsAddressLiteral(name)) settings_.localHostName = name;
}
void SmtpControl::ServerPort(std::int32_t LngServerPort) { settings_.serverPort = LngServerPort; }

void SmtpControl::SecurityMode(std::int32_t LngMode) {
    if (LngMode >= SecurityNone && LngMode <= SecurityImplicitTls) settings_.securityMode = LngMode;
}
void SmtpControl::UserName(const std::string& StrUser) { settings_.userName = StrUser; }
void SmtpControl::Password(const std::string& StrPassword) { settings_.password = StrPassword; }
void SmtpControl::AccessToken(const std::string& StrToken) { settings_.accessToken = Trim(StrToken); }
void SmtpControl::CertificateAuthority(const std::string& StrPath) { settings_.tls.caPath = Trim(StrPath); }
void SmtpControl::SkipCertificateCheck(bool BoolSkip) { settings_.tls.verify = !BoolSkip; }
void SmtpControl::AuthWithoutTls(bool BoolAllow) { settings_.authWithoutTls = BoolAllow; }
void SmtpControl::ReplyTimeout(std::int32_t LngSeconds) {
    if (LngSeconds >= 0) settings_.replyTimeout = LngSeconds;
}

void SmtpControl::StandardHeaders(bool BoolStandard) { settings_.standardHeaders = BoolStandard; }
void SmtpControl::ExtendedHello(bool BoolExtended) { settings_.extendedHello = BoolExtended; }
void SmtpControl::KeepConnection(std::int32_t LngSeconds) {
    if (LngSeconds >= 0) settings_.keepConnection = LngSeconds;
}

std::int16_t SmtpControl::WinsockState() const {
    try {
        return wstcp_->State();
    } catch (...) {
        return sckClosed;
    }
}

void SmtpControl::RaiseLastError(const RuntimeFailure& failure) { RaiseLastError(failure.Number(), failure.Description()); }

void SmtpControl::RaiseLastError(std::int32_t number) { RaiseLastError(number, std::string(catalogue::ErrorText(number))); }

// A failure during a connection ends its request as failed, unless something else ended it
// first.
void SmtpControl::RaiseLastError(std::int32_t number, const std::string& text) {
    Settle(OutcomeFailed, number, text);
    events_.LastError(number, text);
}

void SmtpControl::RaiseSocketState() { events_.SocketState(WinsockState()); }

}  // namespace tolvane
