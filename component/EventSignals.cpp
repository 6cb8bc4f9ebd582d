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
    QMetaObject::invokeMethod(&widget_, [this] { EmitHeld(); }, Qt::QueuedConnection);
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
void EventSignals::EmitWithChange(T& last, T value, void (TolvaneSmtp::*event)(T),
                                  void (TolvaneSmtp::*changed)(int)) {
    const bool differs = std::exchange(last, value) != value;
    const QPointer<Smtp> widget(&widget_);
    emit (widget_.*event)(value);
    if (differs && widget) emit (widget_.*changed)(value);
}

void EventSignals::EmitControlState(std::int16_t state) {
    EmitWithChange(controlState_, state, &TolvaneSmtp::ControlState, &TolvaneSmtp::controlStateChanged);
}

void EventSignals::DataReturn(const std::string& StrData) {
    EmitHeld();
    emit widget_.DataReturn(FromBytes(StrData));
}

void EventSignals::PercentageSent(std::int32_t LngPercent) {
    EmitHeld();
    EmitWithChange(percent_, LngPercent, &TolvaneSmtp::PercentageSent, &TolvaneSmtp::progress);
}

void EventSignals::Status(std::int32_t LngStatusNumber, const std::string& StrStatus) {
    EmitHeld();
    emit widget_.Status(LngStatusNumber, FromBytes(StrStatus));
}

void EventSignals::LastError(std::int32_t LngError, const std::string& StrError) {
    EmitHeld();
    emit widget_.LastError(LngError, FromBytes(StrError));
}

void EventSignals::SendComplete(bool BoolComplete) {
    EmitHeld();
    emit widget_.SendComplete(BoolComplete);
}

void EventSignals::SocketState(std::int16_t State) {
    EmitHeld();
    EmitWithChange(socketState_, State, &TolvaneSmtp::SocketState, &TolvaneSmtp::socketStateChanged);
}

void EventSignals::Outcome(std::int32_t LngOutcome, std::int32_t LngNumber, const std::string& StrText) {
    EmitHeld();
    widget_.RequestEnded();
    const QString text = FromBytes(StrText);
    const QPointer<Smtp> widget(&widget_);
    emit widget_.Outcome(LngOutcome, LngNumber, text);
    if (widget) emit widget_.finished(LngOutcome, LngNumber, text);
}

void EventSignals::ControlState(std::int16_t State) {
    if (!created_) {
        held_ = State;
        return;
    }
    EmitHeld();
    EmitControlState(State);
}

}  // namespace tolvane::widgets
