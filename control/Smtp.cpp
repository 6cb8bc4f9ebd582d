// The public control: every member hands the call to the implementation (SmtpControl),
// so the installed header shows nothing of its state.
#include <tolvane/smtp/Smtp.h>

#include "control/SmtpControl.h"

namespace tolvane {

Smtp::Smtp(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : control_(std::make_unique<SmtpControl>(events, host, std::move(socket))) {}

Smtp::~Smtp() { SmtpControl::Destroy(std::move(control_)); }

void Smtp::TextContentType(const std::string& StrType) { control_->TextContentType(StrType); }
void Smtp::StyledTextContentType(const std::string& StrType) { control_->StyledTextContentType(StrType); }
void Smtp::TextCharSet(const std::string& StrCharSet) { control_->TextCharSet(StrCharSet); }
void Smtp::StyledTextCharSet(const std::string& StrCharSet) { control_->StyledTextCharSet(StrCharSet); }
void Smtp::ExtraHeaders(const std::string& StrExtraHeaders) { control_->ExtraHeaders(StrExtraHeaders); }
void Smtp::MessagePriority(std::int32_t LngPriority) { control_->MessagePriority(LngPriority); }
void Smtp::ReturnReceipt(bool BoolReturn) { control_->ReturnReceipt(BoolReturn); }
void Smtp::MailerName(const std::string& StrMailerName) { control_->MailerName(StrMailerName); }
void Smtp::EncodeType(std::int32_t LngType) { control_->EncodeType(LngType); }
void Smtp::CarbonCopies(const std::string& StrRecipients) { control_->CarbonCopies(StrRecipients); }
void Smtp::BlindCarbonCopies(const std::string& StrRecipients) { control_->BlindCarbonCopies(StrRecipients); }
void Smtp::MailerVersion(const std::string& StrMailerVersion) { control_->MailerVersion(StrMailerVersion); }
void Smtp::MessageText(const Variant& VarMessage) { control_->MessageText(VarMessage); }
void Smtp::MessageStyledText(const Variant& VarMessage) { control_->MessageStyledText(VarMessage); }
void Smtp::MessageSubject(const std::string& StrSubject) { control_->MessageSubject(StrSubject); }
void Smtp::SenderName(const std::string& StrName) { control_->SenderName(StrName); }
void Smtp::MessageFrom(const std::string& StrMailFrom) { control_->MessageFrom(StrMailFrom); }
void Smtp::ReturnAddress(const std::string& StrAddress) { control_->ReturnAddress(StrAddress); }
bool Smtp::AttachFiles(const TextArray& StrFiles) { return control_->AttachFiles(StrFiles); }
void Smtp::MessageTo(const std::string& StrRcptTo) { control_->MessageTo(StrRcptTo); }
void Smtp::ServerName(const std::string& StrServerName) { control_->ServerName(StrServerName); }
void Smtp::ServerPort(std::int32_t LngServerPort) { control_->ServerPort(LngServerPort); }
void Smtp::LocalHostName(const std::string& StrName) { control_->LocalHostName(StrName); }
void Smtp::CancelSend() { control_->CancelSend(); }
void Smtp::SendMessage() { control_->SendMessage(); }
void Smtp::SendMessageWithFiles() { control_->SendMessageWithFiles(); }
void Smtp::SecurityMode(std::int32_t LngMode) { control_->SecurityMode(LngMode); }
void Smtp::UserName(const std::string& StrUser) { control_->UserName(StrUser); }
void Smtp::Password(const std::string& StrPassword) { control_->Password(StrPassword); }
void Smtp::AccessToken(const std::string& StrToken) { control_->AccessToken(StrToken); }
void Smtp::CertificateAuthority(const std::string& StrPath) { control_->CertificateAuthority(StrPath); }
void Smtp::SkipCertificateCheck(bool BoolSkip) { control_->SkipCertificateCheck(BoolSkip); }
void Smtp::AuthWithoutTls(bool BoolAllow) { control_->AuthWithoutTls(BoolAllow); }
void Smtp::ReplyTimeout(std::int32_t LngSeconds) { control_->ReplyTimeout(LngSeconds); }
void Smtp::StandardHeaders(bool BoolStandard) { control_->StandardHeaders(BoolStandard); }
void Smtp::ExtendedHello(bool BoolExtended) { control_->ExtendedHello(BoolExtended); }
void Smtp::KeepConnection(std::int32_t LngSeconds) { control_->KeepConnection(LngSeconds); }
void Smtp::CloseConnection() { control_->CloseConnection(); }
std::int16_t Smtp::WinsockState() const { return control_->WinsockState(); }

}  // namespace tolvane
