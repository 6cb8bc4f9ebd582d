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
void Smtp::CancelSend() { control_->CancelSend(); }
void Smtp::SendMessage() { control_->SendMessage(); }
void Smtp::SendMessageWithFiles() { control_->SendMessageWithFiles(); }
void Smtp::CloseConnection() { control_->CloseConnection(); }
std::int16_t Smtp::WinsockState() const { return control_->WinsockState(); }

}  // namespace tolvane
