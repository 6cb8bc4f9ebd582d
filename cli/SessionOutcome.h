#pragma once
#include <string>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane::cli {

// Follows the events to learn the outcome and when the session is over (the control went
// from connecting back to offline), and passes every event on to the chosen view.
class SessionOutcome : public SmtpEvents {
public:
    explicit SessionOutcome(SmtpEvents& view) : view_(view) {}

    void DataReturn(const std::string& d) override { view_.DataReturn(d); }
    void PercentageSent(std::int32_t p) override { view_.PercentageSent(p); }
    void Status(std::int32_t n, const std::string& t) override { view_.Status(n, t); }
    void LastError(std::int32_t n, const std::string& t) override {
        failed = true;
        if (lastError.empty()) lastError = "error " + std::to_string(n) + ": " + t;
        view_.LastError(n, t);
    }
    void SendComplete(bool complete) override {
        (complete ? accepted : failed) = true;
        view_.SendComplete(complete);
    }
    void SocketState(std::int16_t s) override { view_.SocketState(s); }
    void ControlState(std::int16_t s) override {
        if (s == ControlConnecting) started = true;
        if (s == ControlOffline && started) closed = true;
        view_.ControlState(s);
    }

    bool Known() const { return accepted || failed; }

    bool started = false, accepted = false, failed = false, closed = false;
    std::string lastError;

private:
    SmtpEvents& view_;
};

}  // namespace tolvane::cli
