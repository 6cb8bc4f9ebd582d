#pragma once
// The control's links to its host's event sink and host adapter. A control that its host
// destroys while one of its own calls is still running (from an event handler or during a
// yield) cuts both links first: the calls still unwinding then raise no event and call
// nothing of a host that may be gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane {

class EventRelay final : public SmtpEvents {
public:
    using Held = std::vector<std::function<void()>>;

    // `apart`: whether the host raises events apart (asked once; the answer never changes).
    EventRelay(SmtpEvents& sink, Host& host, bool apart) : sink_(&sink), host_(host), apart_(apart) {}
    void Cut() { sink_ = nullptr; }
    // Keeps the events raised from now on, to be raised later (Replay) or dropped.
    void Hold() { held_.emplace(); }
    Held TakeHeld() { return std::exchange(held_, std::nullopt).value_or(Held()); }
    void Replay(const Held& events) {
        for (const auto& event : events) event();
    }

    void DataReturn(const std::string& data) override { Raise<&SmtpEvents::DataReturn>(data); }
    void PercentageSent(std::int32_t percent) override { Raise<&SmtpEvents::PercentageSent>(percent); }
    void Status(std::int32_t number, const std::string& text) override { Raise<&SmtpEvents::Status>(number, text); }
    void LastError(std::int32_t number, const std::string& text) override {
        Raise<&SmtpEvents::LastError>(number, text);
    }
    void SendComplete(bool delivered) override { Raise<&SmtpEvents::SendComplete>(delivered); }
    void SocketState(std::int16_t state) override { Raise<&SmtpEvents::SocketState>(state); }
    void ControlState(std::int16_t state) override { Raise<&SmtpEvents::ControlState>(state); }
    void Outcome(std::int32_t kind, std::int32_t number, const std::string& text) override {
        Raise<&SmtpEvents::Outcome>(kind, number, text);
    }
    void RecipientRefused(const std::string& address, const std::string& reply) override {
        Raise<&SmtpEvents::RecipientRefused>(address, reply);
    }

private:
    // The event's member as a template argument: a copy of a number and the sink fit in the
    // call's own room, so the per-line events allocate nothing.
    template <auto event, class... Args>
    void Raise(const Args&... args) {
        if (held_) {
            held_->push_back([this, ... copies = args] { Raise<event>(copies...); });
            return;
        }
        SmtpEvents* const sink = sink_;
        if (!sink) return;
        if (!apart_) return (sink->*event)(args...);
        host_.Raise([sink, ... copies = args] { (sink->*event)(copies...); });
    }

    SmtpEvents* sink_;
    Host& host_;
    bool apart_;
    std::optional<Held> held_;
};

class HostRelay final : public Host {
public:
    explicit HostRelay(Host& host) : host_(&host) {}
    void Cut() { host_ = nullptr; }

    void Yield() override {
        if (host_) host_->Yield();
    }
    void YieldBetweenLines() override {
        if (host_) host_->YieldBetweenLines();
    }
    bool NextLineYieldIsIdle() const override { return host_ && host_->NextLineYieldIsIdle(); }
    std::optional<std::string> ComputerName(std::size_t bufferSize) override {
        return host_ ? host_->ComputerName(bufferSize) : std::nullopt;
    }
    std::optional<std::string> FullyQualifiedName() override {
        return host_ ? host_->FullyQualifiedName() : std::nullopt;
    }
    std::optional<std::string> AsciiDomain(const std::string& domain) override {
        return host_ ? host_->AsciiDomain(domain) : std::nullopt;
    }
    LocalDateTime Now() override { return host_ ? host_->Now() : LocalDateTime{}; }
    std::uint32_t Seed() override { return host_ ? host_->Seed() : 0; }
    std::unique_ptr<Timer> CreateTimer() override { return host_ ? host_->CreateTimer() : nullptr; }
    void Enter(const void* owner, std::function<void()> call) override {
        if (host_)
            host_->Enter(owner, std::move(call));
        else
            call();
    }
    void Raise(std::function<void()> event) override {
        if (host_)
            host_->Raise(std::move(event));
        else
            event();
    }

private:
    Host* host_;
};

}  // namespace tolvane
