#include "runtime/qt/QtHost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSysInfo>

namespace tolvane {

void QtHost::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    RunPending(true);
}

// As on the Asio host: the encoders' per-line yield runs the event loop at most every
// kPollInterval and reads the clock only every kLinesPerClockRead lines.
void QtHost::YieldBetweenLines() {
    bool due = false;
    if (++linesSincePoll_ >= kLinesPerClockRead) {
        linesSincePoll_ = 0;
        const auto now = std::chrono::steady_clock::now();
        due = now - lastPoll_ >= kPollInterval;
        if (due) lastPoll_ = now;
    }
    RunPending(due);
}

void QtHost::RunPending(bool poll) {
    ++yieldDepth_;
    if (poll) QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (overHighWater_ > 0 && QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --yieldDepth_;
}

void QtHost::OverHighWater(bool now, bool before) {
    if (now != before) overHighWater_ += now ? 1 : -1;
}

std::optional<std::string> QtHost::ComputerName(std::size_t bufferSize) {
    std::string name = QSysInfo::machineHostName().toStdString();
    if (bufferSize > 0 && name.size() >= bufferSize) name.resize(bufferSize - 1);
    return name;
}

LocalDateTime QtHost::Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return {now.date().year(), now.date().month(), now.date().day(),
            now.time().hour(), now.time().minute(), now.time().second()};
}

std::uint32_t QtHost::Seed() { return QRandomGenerator::global()->generate(); }

}  // namespace tolvane
