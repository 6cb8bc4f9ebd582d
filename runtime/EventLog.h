#pragma once
// Writes every event of the control as one line of text, for example
//   Status 12 "Attempting to connect to 127.0.0.1"
// Texts are quoted with \\ \" \r \n \t escaped and other bytes below 32 or from 127 up as \xHH.
#include <functional>
#include <string>
#include <string_view>

#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane {

std::string QuoteText(std::string_view text);

class EventLog : public SmtpEvents {
public:
    explicit EventLog(std::function<void(const std::string&)> writeLine) : write_(std::move(writeLine)) {}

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
    std::function<void(const std::string&)> write_;
};

}  // namespace tolvane
