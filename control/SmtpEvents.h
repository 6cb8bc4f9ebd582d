#pragma once
// The control's event interface. The host passes its sink when it creates the control.
// Events are plain synchronous calls; a handler may call back into the control.
#include <cstdint>
#include <string>

#include <tolvane/smtp/Export.h>

namespace tolvane {

class TOLVANE_SMTP_API SmtpEvents {
public:
    virtual ~SmtpEvents() = default;
    virtual void DataReturn(const std::string& StrData) { (void)StrData; }             // 1
    virtual void PercentageSent(std::int32_t LngPercent) { (void)LngPercent; }         // 2
    virtual void Status(std::int32_t LngStatusNumber, const std::string& StrStatus) {  // 3
        (void)LngStatusNumber, (void)StrStatus;
    }
    virtual void LastError(std::int32_t LngError, const std::string& StrError) {  // 4
        (void)LngError, (void)StrError;
    }
    virtual void SendComplete(bool BoolComplete) { (void)BoolComplete; }  // 5
    virtual void SocketState(std::int16_t State) { (void)State; }         // 6
    virtual void ControlState(std::int16_t State) { (void)State; }        // 7
    // Raised once per send request, after its other events, when the control is ready for
    // the next request: LngOutcome is an OutcomeConstants value; accepted and refused carry
    // the server's reply code and text, failed the LastError number and text, cancelled
    // 4 "Send Canceled".
    virtual void Outcome(std::int32_t LngOutcome, std::int32_t LngNumber, const std::string& StrText) {
        (void)LngOutcome, (void)LngNumber, (void)StrText;
    }
    // With AllowPartialDelivery: a recipient the server refused (its envelope address and the
    // server's reply) while the message goes on to the others.
    virtual void RecipientRefused(const std::string& StrAddress, const std::string& StrReply) {
        (void)StrAddress, (void)StrReply;
    }
};

}  // namespace tolvane
