#pragma once
// A host for unit tests: a fixed computer name (or none), a fixed clock and seed, and a
// yield that runs the actions a test queued for the n-th yield.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <string>

#include <tolvane/smtp/Host.h>

namespace tolvane {

class ScriptedHost : public Host {
public:
    void Yield() override {
        ++yields_;
        if (const auto action = onYield_.find(yields_); action != onYield_.end()) action->second();
    }
    std::optional<std::string> ComputerName(std::size_t) override { return computerName; }
    std::optional<std::string> FullyQualifiedName() override { return fullyQualifiedName; }
    std::optional<std::string> AsciiDomain(const std::string& domain) override {
        const auto found = asciiDomains.find(domain);
        return found == asciiDomains.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    LocalDateTime Now() override { return now; }
    std::uint32_t Seed() override { return seed; }
    // The timer records when it runs; FireTimer makes it expire.
    std::unique_ptr<Timer> CreateTimer() override { return std::make_unique<Clock>(*this); }
    void FireTimer() {
        if (timerMs < 0) return;
        timerMs = -1;
        if (auto due = std::exchange(timerDue, {})) due();
    }
    std::int64_t timerMs = -1;  // the running timer's length, -1 when stopped
    std::function<void()> timerDue;

    void OnYield(int n, std::function<void()> action) { onYield_[n] = std::move(action); }
    int Yields() const { return yields_; }

    std::optional<std::string> computerName = std::string("testhost.example");
    std::optional<std::string> fullyQualifiedName;
    std::map<std::string, std::string> asciiDomains = {
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"}};
    LocalDateTime now{2026, 12, 22, 17, 5, 9};
    std::uint32_t seed = 12345;

private:
    struct Clock : Timer {
        explicit Clock(ScriptedHost& h) : host(h) {}
        void Start(std::chrono::milliseconds delay, std::function<void()> due) override {
            host.timerMs = delay.count();
            host.timerDue = std::move(due);
        }
        void Stop() override {
            host.timerMs = -1;
            host.timerDue = {};
        }
        ScriptedHost& host;
    };

    int yields_ = 0;
    std::map<int, std::function<void()>> onYield_;
};

}  // namespace tolvane
