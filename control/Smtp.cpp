// Creation, the setters and WinsockState. The other members live beside the rules they
// implement: session/ (send requests, socket events, dialogue, failure replies),
// message/ (recipients, header block, body) and attach/ (attachment list and transfers).
#include "control/Smtp.h"

#include "control/Catalogue.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

void StoreTrimmedUnlessBlank(std::string& field, const std::string& value) {
    if (!IsBlank(value)) field = Trim(value);
}

}  // namespace

Smtp::Smtp(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : events_(events), host_(host), wstcp_(std::move(socket)) {
    wstcp_->SetEvents(this);
    events_.ControlState(ControlOffline);
}

Smtp::~Smtp() { wstcp_->SetEvents(nullptr); }

void Smtp::TextContentType(const std::string& StrType) { StoreTrimmedUnlessBlank(textContentType_, StrType); }
void Smtp::StyledTextContentType(const std::string& StrType) {
    StoreTrimmedUnlessBlank(styledTextContentType_, StrType);
}
void Smtp::TextCharSet(const std::string& StrCharSet) { StoreTrimmedUnlessBlank(textCharSet_, StrCharSet); }
void Smtp::StyledTextCharSet(const std::string& StrCharSet) {
    StoreTrimmedUnlessBlank(styledTextCharSet_, StrCharSet);
}

void Smtp::ExtraHeaders(const std::string& StrExtraHeaders) {
    if (!IsBlank(StrExtraHeaders)) extraHeaders_ = StrExtraHeaders;
}

void Smtp::MessagePriority(std::int32_t LngPriority) {
    if (LngPriority < 1)
        priorityText_.clear();
    else if (LngPriority <= 4)
        priorityText_ = std::to_string(LngPriority);
}

void Smtp::ReturnReceipt(bool BoolReturn) { returnReceipt_ = BoolReturn; }
void Smtp::MailerName(const std::string& StrMailerName) { mailerName_ = StrMailerName; }
void Smtp::EncodeType(std::int32_t LngType) { encodeFlag_ = LngType == 1; }
void Smtp::CarbonCopies(const std::string& StrRecipients) { carbonCopies_ = StrRecipients; }
void Smtp::BlindCarbonCopies(const std::string& StrRecipients) { blindCarbonCopies_ = StrRecipients; }
void Smtp::MailerVersion(const std::string& StrMailerVersion) { mailerVersion_ = StrMailerVersion; }
void Smtp::MessageText(const Variant& VarMessage) { messageText_ = VarMessage; }
void Smtp::MessageStyledText(const Variant& VarMessage) { messageStyledText_ = VarMessage; }
void Smtp::MessageSubject(const std::string& StrSubject) { messageSubject_ = StrSubject; }
void Smtp::SenderName(const std::string& StrName) { senderName_ = StrName; }
void Smtp::MessageFrom(const std::string& StrMailFrom) { messageFrom_ = StrMailFrom; }
void Smtp::ReturnAddress(const std::string& StrAddress) { returnAddress_ = StrAddress; }

void Smtp::MessageTo(const std::string& StrRcptTo) {
    envelopeTo_ = StrRcptTo;
    headerTo_ = StrRcptTo;
}

void Smtp::ServerName(const std::string& StrServerName) { serverName_ = StrServerName; }
void Smtp::ServerPort(std::int32_t LngServerPort) { serverPort_ = LngServerPort; }

std::int16_t Smtp::WinsockState() const {
    try {
        return wstcp_->State();
    } catch (...) {
        return sckClosed;
    }
}

void Smtp::RaiseLastError(const RuntimeFailure& failure) {
    events_.LastError(failure.Number(), failure.Description());
}

void Smtp::RaiseLastError(std::int32_t number) {
    events_.LastError(number, std::string(catalogue::ErrorText(number)));
}

void Smtp::RaiseSocketState() { events_.SocketState(WinsockState()); }

}  // namespace tolvane
