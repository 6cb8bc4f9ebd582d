#include "component/EventSignals.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

#include <tolvane/smtp/SmtpWidget.h>
#include "component/TextBytes.h"

namespace tolvane::widgets {

void EventSignals::Created() {
    created_ = true;
    // Queued on the widget: not run if the widget is gone by then.
    QMetaObject::invokeMethod(
        &widget_, [this] { EmitHeld(); }, Qt::QueuedConnection);
}

void EventSignals::EmitHeld() {
    if (!held_) return;
    const std::int16_t state = *held_;
    held_.reset();
    EmitControlState(state);
}

// The control's event, then its change-only signal when the value differs from the last one
// seen. The widget may be gone after any signal, so nothing is touched after the last one.
template <typename T>
void EventSignals::EmitWithChange(T& last, T value, void (TolvaneSmtp::*event)(T), void (TolvaneSmtp::*changed)(int)) {
    const bool differs = std::exchange(last, value) != value;
    const QPointer<Smtp> widget(&widget_);
    emit(widget_.*event)(value);
    if (differs && widget) emit(widget_.*changed)(value);
}

void EventSignals::EmitControlState(std::int16_t state) {
    EmitWithChange(controlState_, state, &TolvaneSmtp::ControlState, &TolvaneSmtp::controlStateChanged);
}

void EventSignals::DataReturn(const std::string& data) {
    EmitHeld();
    emit widget_.DataReturn(FromBytes(data));
}

void EventSignals::PercentageSent(std::int32_t percent) {
    EmitHeld();
    EmitWithChange(percent_, percent, &TolvaneSmtp::PercentageSent, &TolvaneSmtp::progress);
}

void EventSignals::Status(std::int32_t number, const std::string& text) {
    EmitHeld();
    emit widget_.Status(number, FromBytes(text));
}

void EventSignals::LastError(std::int32_t number, const std::string& text) {
    EmitHeld();
    emit widget_.LastError(number, FromBytes(text));
}

void EventSignals::SendComplete(bool delivered) {
    EmitHeld();
    emit widget_.SendComplete(delivered);
}

void EventSignals::SocketState(std::int16_t state) {
    EmitHeld();
    EmitWithChange(socketState_, state, &TolvaneSmtp::SocketState, &TolvaneSmtp::socketStateChanged);
}

void EventSignals::Outcome(std::int32_t kind, std::int32_t number, const std::string& bytes) {
    EmitHeld();
    widget_.RequestEnded();
    const QString text = FromBytes(bytes);
    const QPointer<Smtp> widget(&widget_);
    emit widget_.Outcome(kind, number, text);
    if (widget) emit widget_.finished(kind, number, text);
}

void EventSignals::RecipientRefused(const std::string& address, const std::string& reply) {
    EmitHeld();
    emit widget_.RecipientRefused(FromBytes(address), FromBytes(reply));
}

void EventSignals::ControlState(std::int16_t state) {
    if (!created_) {
        held_ = state;
        return;
    }
    EmitHeld();
    EmitControlState(state);
}

}  // namespace tolvane::widgets
