#include <tolvane/smtp/QtHost.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/LinePoll.h"
#include "runtime/qt/QtLoop.h"

namespace tolvane {

QtHost::QtHost() : loop_(std::make_unique<QtLoop>(*this)) {}
QtHost::~QtHost() = default;

void QtHost::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    RunPending(true);
}

void QtHost::YieldBetweenLines() { RunPending(LinePollDue(linesSincePoll_, lastPoll_)); }

// processEvents with a time limit of 0 keeps processing while a pass handled something,
// so work that becomes ready on the way (a loopback connect) runs in the same yield.
// The widget that owns this host may be deleted by what runs here; then nothing of it is
// touched again.
void QtHost::RunPending(bool poll) {
    ++yieldDepth_;
    const std::weak_ptr<int> alive = alive_;
    if (poll) QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
    while (!alive.expired() && overHighWater_ > 0 && QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (alive.expired()) return;
    if (--yieldDepth_ == 0) ArmTopLevel();
}

void QtHost::AtTopLevel(std::function<void()> work) {
    atTopLevel_.push_back(std::move(work));
    if (yieldDepth_ == 0) ArmTopLevel();
}

// Checked from the loop; inside a yield the work waits for the next outermost return.
void QtHost::ArmTopLevel() {
    if (topLevelArmed_ || atTopLevel_.empty()) return;
    topLevelArmed_ = true;
    QTimer::singleShot(0, &context_, [this] {
        topLevelArmed_ = false;
        if (yieldDepth_ > 0) return;
        auto work = std::exchange(atTopLevel_, {});
        for (auto& item : work) item();
    });
}

void QtHost::OverHighWater(bool now, bool before) {
    if (now != before) overHighWater_ += now ? 1 : -1;
}

namespace {

// QTimer takes at most INT_MAX ms (24.8 days); a longer delay runs as several of those. The
// call made when it is due may destroy this timer, so it runs from a copy.
class QtTimer : public Timer {
public:
    QtTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (left_.count() > 0) return StartPart();
            const auto due = due_;
            if (due) due();
        });
    }
    void Start(std::chrono::milliseconds delay, std::function<void()> due) override {
        due_ = std::move(due);
        left_ = std::max(delay, std::chrono::milliseconds(0));
        StartPart();
    }
    void Stop() override { timer_.stop(); }

private:
    void StartPart() {
        const auto part = std::min(left_, std::chrono::milliseconds(std::numeric_limits<int>::max()));
        left_ -= part;
        timer_.start(static_cast<int>(part.count()));
    }

    QTimer timer_;
    std::function<void()> due_;
    std::chrono::milliseconds left_{0};
};

}  // namespace

std::unique_ptr<Timer> QtHost::CreateTimer() { return std::make_unique<QtTimer>(); }

std::optional<std::string> QtHost::ComputerName(std::size_t bufferSize) {
    std::string name = QSysInfo::machineHostName().toStdString();
    if (bufferSize > 0 && name.size() >= bufferSize) name.resize(bufferSize - 1);
    return name;
}

std::optional<std::string> QtHost::FullyQualifiedName() {
    const QString name = QSysInfo::machineHostName();
    if (name.contains('.')) return name.toStdString();
    const QString domain = QHostInfo::localDomainName();
    if (name.isEmpty() || domain.isEmpty()) return std::nullopt;
    return (name + '.' + domain).toStdString();
}

std::optional<std::string> QtHost::AsciiDomain(const std::string& domain) {
    const QByteArray ascii = QUrl::toAce(QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size())));
    if (ascii.isEmpty()) return std::nullopt;
    return ascii.toStdString();
}

LocalDateTime QtHost::Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return {now.date().year(),   now.date().month(),  now.date().day(),        now.time().hour(),
            now.time().minute(), now.time().second(), now.offsetFromUtc() / 60};
}

std::uint32_t QtHost::Seed() { return QRandomGenerator::global()->generate(); }

}  // namespace tolvane
