#pragma once
// The control's event sink for the widget: each event becomes the widget's signal of the
// same name. The creation event is held until Created() has been called and the event loop
// runs (or until the next event), since nothing can be connected while the control is made.
// It also raises the widget's change-only signals, from the states and percentage it last saw.
#include <optional>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpEvents.h>

class TolvaneSmtp;

namespace tolvane::widgets {

class EventSignals : public SmtpEvents {
public:
    explicit EventSignals(TolvaneSmtp& widget) : widget_(widget) {}

    // The control exists: arranges delivery of the held creation event.
    void Created();

    void DataReturn(const std::string& data) override;
    void PercentageSent(std::int32_t percent) override;
    void Status(std::int32_t number, const std::string& text) override;
    void LastError(std::int32_t number, const std::string& text) override;
    void SendComplete(bool delivered) override;
    void SocketState(std::int16_t state) override;
    void ControlState(std::int16_t state) override;
    void Outcome(std::int32_t kind, std::int32_t number, const std::string& text) override;
    void RecipientRefused(const std::string& address, const std::string& reply) override;

private:
    void EmitHeld();
    void EmitControlState(std::int16_t state);
    template <typename T>
    void EmitWithChange(T& last, T value, void (TolvaneSmtp::*event)(T), void (TolvaneSmtp::*changed)(int));

    TolvaneSmtp& widget_;
    bool created_ = false;
    std::optional<std::int16_t> held_;
    std::int16_t controlState_ = ControlOffline;
    std::int16_t socketState_ = sckClosed;
    std::int32_t percent_ = 0;
};

}  // namespace tolvane::widgets
