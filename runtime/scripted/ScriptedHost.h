#pragma once
// A host for unit tests: a fixed computer name (or none), a fixed clock and seed, and a
// yield that runs the actions a test queued for the n-th yield.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // Each timer records whether it runs and for how long; of the timers alive, the control
    // made its reply timer first and its KeepConnection idle timer second. Fire makes one
    // expire.
    std::unique_ptr<Timer> CreateTimer() override {
        clocks_.push_back(std::make_shared<Record>());
        return std::make_unique<Clock>(*this, clocks_.back());
    }
    // The length the timer runs for, -1 when it is stopped (or was never made).
    std::int64_t TimerMs(std::size_t timer = kReplyTimer) const {
        return timer < clocks_.size() ? clocks_[timer]->ms : -1;
    }
    // How often the timer has been started.
    std::size_t TimerStarts(std::size_t timer = kReplyTimer) const {
        return timer < clocks_.size() ? clocks_[timer]->starts : 0;
    }
    void FireTimer(std::size_t timer = kReplyTimer) {
        if (timer >= clocks_.size() || clocks_[timer]->ms < 0) return;
        clocks_[timer]->ms = -1;
        if (auto due = std::exchange(clocks_[timer]->due, {})) due();
    }
    static constexpr std::size_t kReplyTimer = 0, kIdleTimer = 1;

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
    struct Record {
        std::int64_t ms = -1;
        std::size_t starts = 0;
        std::function<void()> due;
    };
    struct Clock : Timer {
        Clock(ScriptedHost& h, std::shared_ptr<Record> r) : host(h), record(std::move(r)) {}
        ~Clock() override { std::erase(host.clocks_, record); }
        void Start(std::chrono::milliseconds delay, std::function<void()> due) override {
            record->ms = delay.count();
            record->due = std::move(due);
            ++record->starts;
        }
        void Stop() override {
            record->ms = -1;
            record->due = {};
        }
        ScriptedHost& host;
        std::shared_ptr<Record> record;
    };

    std::vector<std::shared_ptr<Record>> clocks_;
    int yields_ = 0;
    std::map<int, std::function<void()>> onYield_;
};

}  // namespace tolvane
