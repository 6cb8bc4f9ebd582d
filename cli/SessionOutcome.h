#pragma once
#include <string>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane::cli {

// Passes every event on to the chosen view and keeps what smtpsend needs: whether the
// request's result is known (SendComplete or LastError seen: a server that then never
// closes gets a grace period), and the Outcome event that ends the request.
class SessionOutcome : public SmtpEvents {
public:
    explicit SessionOutcome(SmtpEvents& view) : view_(view) {}

    void DataReturn(const std::string& d) override { view_.DataReturn(d); }
    void PercentageSent(std::int32_t p) override { view_.PercentageSent(p); }
    void Status(std::int32_t n, const std::string& t) override { view_.Status(n, t); }
    void LastError(std::int32_t n, const std::string& t) override {
        known = true;
        if (lastError.empty()) lastError = "error " + std::to_string(n) + ": " + t;
        view_.LastError(n, t);
    }
    void SendComplete(bool complete) override {
        known = true;
        view_.SendComplete(complete);
    }
    void SocketState(std::int16_t s) override { view_.SocketState(s); }
    void ControlState(std::int16_t s) override { view_.ControlState(s); }
    void Outcome(std::int32_t kind, std::int32_t number, const std::string& text) override {
        ended = true;
        outcome = kind;
        this->number = number;
        this->text = text;
        view_.Outcome(kind, number, text);
    }

    bool Known() const { return known || ended; }

    bool known = false, ended = false;
    std::int32_t outcome = OutcomeFailed, number = 0;
    std::string text;
    std::string lastError;  // the first, as a person reads it

private:
    SmtpEvents& view_;
};

}  // namespace tolvane::cli
