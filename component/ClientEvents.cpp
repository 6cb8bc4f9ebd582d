#include "component/ClientEvents.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

#include <tolvane/smtp/SmtpClient.h>
#include "component/TextBytes.h"

namespace tolvane {

using widgets::FromBytes;

void ClientEvents::Created() {
    created_ = true;
    // Queued on the client: not run if the client is gone by then.
    QMetaObject::invokeMethod(
        &client_, [this] { EmitHeld(); }, Qt::QueuedConnection);
}

void ClientEvents::EmitHeld() {
    if (!held_) return;
    const std::int16_t state = *held_;
    held_.reset();
    EmitControlState(state);
}

// The client may be gone after any signal, so nothing is touched after the last one.
void ClientEvents::EmitWithChange(int& last, int value, bool takes, void (SmtpClient::*event)(int),
                                  void (SmtpClient::*changed)(int)) {
    const bool differs = takes && std::exchange(last, value) != value;
    const QPointer<SmtpClient> client(&client_);
    Q_EMIT(client_.*event)(value);
    if (differs && client) Q_EMIT(client_.*changed)(value);
}

void ClientEvents::EmitControlState(std::int16_t state) {
    EmitWithChange(client_.controlState_, state, true, &SmtpClient::controlStateReported,
                   &SmtpClient::controlStateChanged);
}

void ClientEvents::DataReturn(const std::string& data) {
    EmitHeld();
    Q_EMIT client_.dataReturned(FromBytes(data));
}

// The control's drops to 0 during a request are not the request's progress: percentage
// only rises until the next send starts it again (SmtpClient::Send).
void ClientEvents::PercentageSent(std::int32_t percent) {
    EmitHeld();
    EmitWithChange(client_.percentage_, percent, percent > client_.percentage_, &SmtpClient::percentageSent,
                   &SmtpClient::percentageChanged);
}

void ClientEvents::Status(std::int32_t number, const std::string& text) {
    EmitHeld();
    Q_EMIT client_.status(number, FromBytes(text));
}

void ClientEvents::LastError(std::int32_t number, const std::string& text) {
    EmitHeld();
    Q_EMIT client_.failed(number, FromBytes(text));
}

void ClientEvents::SendComplete(bool delivered) {
    EmitHeld();
    Q_EMIT client_.sendCompleted(delivered);
}

void ClientEvents::SocketState(std::int16_t state) {
    EmitHeld();
    EmitWithChange(socketState_, state, true, &SmtpClient::socketStateReported, &SmtpClient::socketStateChanged);
}

void ClientEvents::Outcome(std::int32_t kind, std::int32_t number, const std::string& text) {
    EmitHeld();
    client_.RequestEnded();
    Q_EMIT client_.finished(kind, number, FromBytes(text));
}

void ClientEvents::RecipientRefused(const std::string& address, const std::string& reply) {
    EmitHeld();
    Q_EMIT client_.recipientRefused(FromBytes(address), FromBytes(reply));
}

void ClientEvents::ControlState(std::int16_t state) {
    if (!created_) {
        held_ = state;
        return;
    }
    EmitHeld();
    EmitControlState(state);
}

}  // namespace tolvane
