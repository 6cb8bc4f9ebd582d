#pragma once
// The control's event sink for SmtpClient: each event becomes the client's signal of the
// same meaning. The creation event is held until Created() has been called and the event
// loop runs (or until the next event), since nothing can be connected while the control is
// made. It also raises the client's change-only signals, from the states it last saw and
// the request's percentage.
#include <optional>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane {

class SmtpClient;

class ClientEvents : public SmtpEvents {
public:
    explicit ClientEvents(SmtpClient& client) : client_(client) {}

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
    // The event's signal, then CHANGED when the value is one that LAST should take.
    void EmitWithChange(int& last, int value, bool takes, void (SmtpClient::*event)(int),
                        void (SmtpClient::*changed)(int));

    SmtpClient& client_;
    bool created_ = false;
    std::optional<std::int16_t> held_;
    int socketState_ = sckClosed;
};

}  // namespace tolvane
