#pragma once
// The host on Qt: the application's event loop. Yield runs what is pending (nested
// QCoreApplication::processEvents until nothing more is ready, as the Asio host's poll);
// YieldBetweenLines does so at most every 100 µs. While a socket of this host has
// more than its high-water mark queued, both keep processing events until its writes catch
// up, so memory stays bounded. Work a socket leaves for the top level of the loop
// (AtTopLevel) runs once no yield is in progress. The host may be destroyed by what runs
// during its own yield (a widget deleted from an event handler), but must outlive the
// sockets and controls made on it.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Host.h>

namespace tolvane {

class QtLoop;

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

    bool InYield() const { return yieldDepth_ > 0; }
    // For the sockets of this host: a socket's queue went over or under the mark.
    void OverHighWater(bool now, bool before);
    void AtTopLevel(std::function<void()> work);
    // The loop as this host's sockets see it (runtime/qt/QtLoop.h).
    QtLoop& Loop() { return *loop_; }

private:
    void RunPending(bool poll);
    void ArmTopLevel();

    QObject context_;  // the receiver of the top-level check
    std::vector<std::function<void()>> atTopLevel_;
    bool topLevelArmed_ = false;
    int yieldDepth_ = 0;
    int overHighWater_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with this host
    unsigned linesSincePoll_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
    std::unique_ptr<QtLoop> loop_;
};

}  // namespace tolvane
