// The public control: every member hands the call to the implementation (SmtpControl),
// so the installed header shows nothing of its state.
#include <tolvane/smtp/Smtp.h>

#include "control/SmtpControl.h"

namespace tolvane {

Smtp::Smtp(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : control_(std::make_unique<SmtpControl>(events, host, std::move(socket))) {}

Smtp::~Smtp() { SmtpControl::Destroy(std::move(control_)); }

// The setters (control/SettingList.cmake).
#include "control/SmtpSetters.cpp.inc"

bool Smtp::AttachFiles(const TextArray& StrFiles) { return control_->AttachFiles(StrFiles); }
bool Smtp::AttachData(const std::string& StrName, std::string StrBytes, const std::string& StrContentType) {
    return control_->AttachData(StrName, std::move(StrBytes), StrContentType);
}
bool Smtp::AttachReader(const std::string& StrName, AttachmentReader Reader, std::int64_t LngSize,
                        const std::string& StrContentType) {
    return control_->AttachReader(StrName, std::move(Reader), LngSize, StrContentType);
}
bool Smtp::AddInline(const std::string& StrPath, const std::string& StrContentId, const std::string& StrContentType) {
    return control_->AddInline(StrPath, StrContentId, StrContentType);
}
bool Smtp::AddInlineData(const std::string& StrName, std::string StrBytes, const std::string& StrContentId,
                         const std::string& StrContentType) {
    return control_->AddInlineData(StrName, std::move(StrBytes), StrContentId, StrContentType);
}
bool Smtp::AddCalendar(const std::string& StrCalendar) { return control_->AddCalendar(StrCalendar); }
bool Smtp::AddCalendarFile(const std::string& StrPath) { return control_->AddCalendarFile(StrPath); }
void Smtp::CancelSend() { control_->CancelSend(); }
void Smtp::SendMessage() { control_->SendMessage(); }
void Smtp::SendMessageWithFiles() { control_->SendMessageWithFiles(); }
void Smtp::CloseConnection() { control_->CloseConnection(); }
std::int16_t Smtp::WinsockState() const { return control_->WinsockState(); }

}  // namespace tolvane
