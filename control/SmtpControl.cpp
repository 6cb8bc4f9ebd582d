// Creation, destruction, the setters and WinsockState. The other members live beside the
// rules they implement: session/ (send requests, socket events, dialogue, failure replies,
// outcomes), message/ (recipients, header block, body) and attach/ (attachments).
#include "control/SmtpControl.h"

#include <tolvane/smtp/Catalogue.h>
#include "control/ClosedSocket.h"
#include "control/SettingRules.h"

namespace tolvane {

SmtpControl::SmtpControl(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket)
    : events_(events, host_, host.RaisesApart()),
      host_(host),
      socket_(std::move(socket)),
      replyTimer_(host.CreateTimer()),
      idleTimer_(host.CreateTimer()) {
    socket_->SetEvents(this);
    events_.ControlState(ControlOffline);
}

SmtpControl::~SmtpControl() { socket_->SetEvents(nullptr); }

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
    send_.transfer.content.Close();
    replyTimer_.reset();
    idleTimer_.reset();
    connection_ = Connection();
    socket_->SetEvents(nullptr);
    try {
        socket_->Close();
    } catch (...) {}
    socket_ = std::make_unique<ClosedSocket>();
}

// The setters (control/SettingList.cmake).
#include "control/SmtpControlSetters.cpp.inc"

std::int16_t SmtpControl::WinsockState() const {
    try {
        return socket_->State();
    } catch (...) {
        return sckClosed;
    }
}

void SmtpControl::RaiseLastError(const RuntimeFailure& failure) {
    RaiseLastError(failure.Number(), failure.Description());
}

void SmtpControl::RaiseLastError(std::int32_t number) {
    RaiseLastError(number, std::string(catalogue::ErrorText(number)));
}

// A failure during a connection ends its request as failed, unless something else ended it
// first.
void SmtpControl::RaiseLastError(std::int32_t number, const std::string& text) {
    Settle(OutcomeFailed, number, text);
    events_.LastError(number, text);
}

void SmtpControl::RaiseSocketState() { events_.SocketState(WinsockState()); }

}  // namespace tolvane
