#include <tolvane/smtp/AsioHost.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <random>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "runtime/asio/AsioLoop.h"
#include "runtime/asio/LazyIdn2.h"

namespace tolvane {

// The canonical name of this computer's name, as the resolver knows it; a name that holds a
// dot needs no lookup.
struct AsioHostNameLookup {
    explicit AsioHostNameLookup(asio::io_context& io) : resolver(io), timer(io) {}
    asio::ip::tcp::resolver resolver;
    asio::steady_timer timer;
    std::optional<std::string> name;
};

AsioHost::AsioHost(asio::io_context& io)
    : io_(io), guard_(asio::make_work_guard(io)), loop_(std::make_unique<AsioLoop>(io)) {
    const auto computer = ComputerName(256);
    if (!computer || computer->empty() || computer->find('.') != std::string::npos) return;
    fullName_ = std::make_shared<AsioHostNameLookup>(io);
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

std::optional<std::string> AsioHost::AsciiDomain(const std::string& domain) { return Idn2ToAscii(domain); }

void AsioHost::Yield() { loop_->Yield(); }
void AsioHost::YieldBetweenLines() { loop_->YieldBetweenLines(); }
bool AsioHost::NextLineYieldIsIdle() const { return loop_->NextLineYieldIsIdle(); }
bool AsioHost::InYield() const { return loop_->InYield(); }
std::size_t AsioHost::DeepestYield() const { return loop_->DeepestYield(); }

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

// Read from the system once per host; a buffer too small for the name gives nothing, as
// gethostname does.
std::optional<std::string> AsioHost::ComputerName(std::size_t bufferSize) {
    if (!computerName_) {
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name) != 0) return std::nullopt;
        computerName_ = name;
    }
    if (computerName_->size() + 1 > bufferSize) return std::nullopt;
    std::string buffer(bufferSize, '\0');
    computerName_->copy(buffer.data(), computerName_->size());
    return buffer;
}

LocalDateTime AsioHost::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(local.tm_gmtoff / 60)};
}

// The system's entropy, drawn once per process, stirred with the clock: two processes that
// ask at the same instant still differ (Message-IDs rest on it), and no call reads a device.
std::uint32_t AsioHost::Seed() {
    static std::mt19937_64 generator{(std::uint64_t{std::random_device{}()} << 32) | std::random_device{}()};
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    return static_cast<std::uint32_t>(generator() ^ static_cast<std::uint64_t>(nanoseconds));
}

}  // namespace tolvane
