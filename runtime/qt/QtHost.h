#pragma once
// The host on Qt: the application's event loop. The control's calls run on fibers
// (runtime/qt/Fibers.h), so a yield never nests an event loop: Yield suspends the call and
// the loop resumes it at its next turn, after what was pending; YieldBetweenLines does so
// at most every 100 µs. While a socket of this host has more than its high-water mark
// queued, a yield stays suspended until its writes catch up, so memory stays bounded. A
// method of the control called from the application returns at the call's first yield;
// the call goes on from the loop. An event's handler runs on a fiber of its own; one that
// runs an event loop of its own (a modal dialog) lets the send go on from that loop. Work a socket leaves for the top level of
// the loop (AtTopLevel) runs once no call of a control is running. The host may be
// destroyed by what runs during its own calls (a widget deleted from an event handler):
// calls still suspended then run on to their end at once; it must outlive the sockets and
// controls made on it.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Host.h>

namespace tolvane {

class QtLoop;
class Fibers;

class TOLVANE_SMTP_API QtHost : public Host {
public:
    QtHost();
    ~QtHost() override;
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    void Yield() override;
    void YieldBetweenLines() override;
    std::optional<std::string> ComputerName(std::size_t bufferSize) override;
    // The machine's name with the DNS domain of its resolver configuration, when there is one.
    std::optional<std::string> FullyQualifiedName() override;
    // Through QUrl::toAce (UTS #46 without transitional mapping, IDNA 2008's rules).
    std::optional<std::string> AsciiDomain(const std::string& domain) override;
    LocalDateTime Now() override;
    std::uint32_t Seed() override;
    std::unique_ptr<Timer> CreateTimer() override;
    void Enter(const void* owner, std::function<void()> call) override;
    bool RaisesApart() const override { return true; }
    void Raise(std::function<void()> event) override;

    // A call of a control is running (not the loop itself).
    bool InYield() const;
    // For the sockets of this host: a socket's queue went over or under the mark.
    void OverHighWater(bool now, bool before);
    void AtTopLevel(std::function<void()> work);
    // The loop as this host's sockets see it (runtime/qt/QtLoop.h).
    QtLoop& Loop() { return *loop_; }

private:
    void Suspend();
    void ArmTopLevel();
    void WatchLoop();

    QObject context_;  // the receiver of the top-level check and of the fibers' queued work
    std::shared_ptr<Fibers> fibers_;
    std::vector<std::function<void()>> atTopLevel_;
    bool topLevelArmed_ = false;
    bool watchingLoop_ = false;
    int overHighWater_ = 0;
    unsigned linesSincePoll_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
    std::unique_ptr<QtLoop> loop_;
};

}  // namespace tolvane
