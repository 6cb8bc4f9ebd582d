#include <tolvane/smtp/AsioHost.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "runtime/LinePoll.h"

namespace tolvane {

// The canonical name of this computer's name, as the resolver knows it; a name that holds a
// dot needs no lookup.
struct AsioHost::FullName {
    explicit FullName(asio::io_context& io) : resolver(io), timer(io) {}
    asio::ip::tcp::resolver resolver;
    asio::steady_timer timer;
    std::optional<std::string> name;
};

AsioHost::AsioHost(asio::io_context& io) : io_(io), guard_(asio::make_work_guard(io)) {
    const auto computer = ComputerName(256);
    if (!computer || computer->empty() || computer->find('.') != std::string::npos) return;
    fullName_ = std::make_shared<FullName>(io);
    const auto lookup = fullName_;
    lookup->resolver.async_resolve(
        computer->c_str(), "", asio::ip::resolver_base::canonical_name,
        [lookup](const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
            lookup->timer.cancel();
            if (error || results.empty()) return;
            const std::string name = results.begin()->host_name();
            if (name.find('.') != std::string::npos) lookup->name = name;
        });
    lookup->timer.expires_after(std::chrono::seconds(2));
    lookup->timer.async_wait([lookup](const std::error_code& error) {
        if (!error) lookup->resolver.cancel();
    });
}

AsioHost::~AsioHost() {
    if (!fullName_) return;
    fullName_->resolver.cancel();
    fullName_->timer.cancel();
}

std::optional<std::string> AsioHost::FullyQualifiedName() { return fullName_ ? fullName_->name : std::nullopt; }

void AsioHost::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    RunPending(true);
}

void AsioHost::YieldBetweenLines() { RunPending(LinePollDue(linesSincePoll_, lastPoll_)); }

void AsioHost::RunPending(bool poll) {
    yieldOwners_.push_back(delivering_);
    deepestYield_ = std::max(deepestYield_, yieldOwners_.size());
    if (poll) io_.poll();
    while (overHighWater_ > 0 && io_.run_one() > 0) {
    }
    yieldOwners_.pop_back();
    if (yieldOwners_.empty()) ArmWaiting();
}

void AsioHost::ArmWaiting() {
    if (waitingPosted_ || (held_.empty() && atTopLevel_.empty())) return;
    waitingPosted_ = true;
    asio::post(io_, [this] {
        waitingPosted_ = false;
        RunWaiting();
    });
}

// Run from the loop; inside a yield what may not run yet waits for the next outermost
// return, which arms this again.
void AsioHost::RunWaiting() {
    const bool topLevel = yieldOwners_.empty();
    if (topLevel || yieldOwners_.back() == nullptr) {
        auto work = std::exchange(held_, {});
        for (auto& deliver : work) deliver();
    }
    if (topLevel) {
        auto work = std::exchange(atTopLevel_, {});
        for (auto& item : work) item();
    }
}

void AsioHost::Hold(std::function<void()> deliver) {
    held_.push_back(std::move(deliver));
    if (yieldOwners_.empty()) ArmWaiting();
}

void AsioHost::AtTopLevel(std::function<void()> work) {
    atTopLevel_.push_back(std::move(work));
    if (yieldOwners_.empty()) ArmWaiting();
}

bool AsioHost::MayDeliver(const void* socket) const {
    return yieldOwners_.empty() || yieldOwners_.back() == nullptr || yieldOwners_.back() == socket;
}

void AsioHost::OverHighWater(bool now, bool before) {
    if (now != before) overHighWater_ += now ? 1 : -1;
}

namespace {

class AsioTimer : public Timer {
public:
    explicit AsioTimer(asio::io_context& io) : timer_(io) {}
    void Start(std::chrono::milliseconds delay, std::function<void()> due) override {
        timer_.expires_after(delay);
        timer_.async_wait([due = std::move(due)](const std::error_code& error) {
            if (!error) due();
        });
    }
    void Stop() override { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

}  // namespace

std::unique_ptr<Timer> AsioHost::CreateTimer() { return std::make_unique<AsioTimer>(io_); }

std::optional<std::string> AsioHost::ComputerName(std::size_t bufferSize) {
    std::string buffer(bufferSize, '\0');
    if (gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
    buffer.back() = '\0';
    return buffer;
}

LocalDateTime AsioHost::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(local.tm_gmtoff / 60)};
}

std::uint32_t AsioHost::Seed() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

}  // namespace tolvane
