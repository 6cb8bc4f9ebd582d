#include "runtime/asio/AsioHost.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "runtime/asio/AsioSocket.h"

namespace tolvane {

AsioHost::AsioHost(asio::io_context& io) : io_(io), guard_(asio::make_work_guard(io)) {}

void AsioHost::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    RunPending(true);
}

// The encoders yield once per line, tens of thousands of times a second; asking the kernel
// for events at every one of them would cost more than the encoding, so the loop is
// polled at most every kPollInterval (events then wait that long at most).
void AsioHost::YieldBetweenLines() {
    const auto now = std::chrono::steady_clock::now();
    const bool due = now - lastPoll_ >= kPollInterval;
    if (due) lastPoll_ = now;
    RunPending(due);
}

void AsioHost::RunPending(bool poll) {
    ++yieldDepth_;
    if (poll) io_.poll();
    while (UnderPressure() && io_.run_one() > 0) {
    }
    if (--yieldDepth_ > 0) return;
    for (AsioSocket* socket : sockets_) socket->ResumeDeferredFlush();
}

bool AsioHost::UnderPressure() const {
    return std::any_of(sockets_.begin(), sockets_.end(), [](const AsioSocket* s) { return s->OverHighWater(); });
}

void AsioHost::Watch(AsioSocket* socket) { sockets_.push_back(socket); }

void AsioHost::Unwatch(AsioSocket* socket) { std::erase(sockets_, socket); }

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
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::uint32_t AsioHost::Seed() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

}  // namespace tolvane
