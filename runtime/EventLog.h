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

    void DataReturn(const std::string& StrData) override;
    void PercentageSent(std::int32_t LngPercent) override;
    void Status(std::int32_t LngStatusNumber, const std::string& StrStatus) override;
    void LastError(std::int32_t LngError, const std::string& StrError) override;
    void SendComplete(bool BoolComplete) override;
    void SocketState(std::int16_t State) override;
    void ControlState(std::int16_t State) override;
    void Outcome(std::int32_t LngOutcome, std::int32_t LngNumber, const std::string& StrText) override;

private:
    std::function<void(const std::string&)> write_;
};

}  // namespace tolvane
