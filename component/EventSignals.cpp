#include "component/EventSignals.h"

#include <QMetaObject>

#include <tolvane/smtp/SmtpWidget.h>
#include "component/Latin1.h"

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
    emit widget_.ControlState(state);
}

void EventSignals::DataReturn(const std::string& StrData) {
    EmitHeld();
    emit widget_.DataReturn(FromBytes(StrData));
}

void EventSignals::PercentageSent(std::int32_t LngPercent) {
    EmitHeld();
    emit widget_.PercentageSent(LngPercent);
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
    emit widget_.SocketState(State);
}

void EventSignals::Outcome(std::int32_t LngOutcome, std::int32_t LngNumber, const std::string& StrText) {
    EmitHeld();
    emit widget_.Outcome(LngOutcome, LngNumber, FromBytes(StrText));
}

void EventSignals::ControlState(std::int16_t State) {
    if (!created_) {
        held_ = State;
        return;
    }
    EmitHeld();
    emit widget_.ControlState(State);
}

}  // namespace tolvane::widgets
