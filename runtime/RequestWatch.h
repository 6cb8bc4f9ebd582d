#pragma once
// Passes every event on to a watcher (when there is one) and keeps what a caller that waits
// for one request needs: whether its result is known (SendComplete or LastError seen: a
// server that then never closes gets a grace period), the first LastError, and the Outcome
// event that ends the request.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane {

class RequestWatch : public SmtpEvents {
public:
    explicit RequestWatch(SmtpEvents* watcher) : watcher_(watcher != nullptr ? *watcher : quiet_) {}

    void DataReturn(const std::string& d) override { Saw().DataReturn(d); }
    void PercentageSent(std::int32_t p) override { Saw().PercentageSent(p); }
    void Status(std::int32_t n, const std::string& t) override { Saw().Status(n, t); }
    void LastError(std::int32_t n, const std::string& t) override {
        known = true;
        if (firstError.empty()) firstError = "error " + std::to_string(n) + ": " + t;
        Saw().LastError(n, t);
    }
    void SendComplete(bool complete) override {
        known = true;
        Saw().SendComplete(complete);
    }
    void SocketState(std::int16_t s) override { Saw().SocketState(s); }
    void ControlState(std::int16_t s) override { Saw().ControlState(s); }
    void Outcome(std::int32_t kind, std::int32_t number, const std::string& text) override {
        ended = true;
        outcome = kind;
        this->number = number;
        this->text = text;
        Saw().Outcome(kind, number, text);
        if (ended_) ended_();
    }

    void RecipientRefused(const std::string& address, const std::string& reply) override {
        refused.push_back({address, reply});
        Saw().RecipientRefused(address, reply);
    }

    bool Known() const { return known || ended; }
    // Called after each Outcome has been passed on (may be empty).
    void OnEnded(std::function<void()> ended) { ended_ = std::move(ended); }
    // Forgets the last request, to watch the next one.
    void Restart() {
        any = known = ended = false;
        outcome = OutcomeFailed;
        number = 0;
        text.clear();
        firstError.clear();
        refused.clear();
    }

    bool any = false;  // some event came
    bool known = false, ended = false;
    std::int32_t outcome = OutcomeFailed, number = 0;
    std::string text;
    std::string firstError;                                    // "error N: text", as a person reads it
    std::vector<std::pair<std::string, std::string>> refused;  // address and reply of each recipient passed over

private:
    SmtpEvents& Saw() {
        any = true;
        return watcher_;
    }

    SmtpEvents quiet_;
    SmtpEvents& watcher_;
    std::function<void()> ended_;
};

}  // namespace tolvane
