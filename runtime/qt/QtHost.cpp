#include <tolvane/smtp/QtHost.h>

#include <QAbstractEventDispatcher>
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
#include "runtime/qt/Fibers.h"
#include "runtime/qt/QtLoop.h"

namespace tolvane {

QtHost::QtHost()
    : fibers_(std::make_shared<Fibers>([this](std::function<void()> work) {
          QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
      })),
      loop_(std::make_unique<QtLoop>(*this)) {}

QtHost::~QtHost() { std::shared_ptr<Fibers>(fibers_)->Close(); }

// A call from the loop holds the fibers while they run: what runs there may destroy this
// host. Raise and Suspend come from a fiber, whose chain leads back to such a call (or to
// a queued resumption, which holds them too).
void QtHost::Enter(const void* owner, std::function<void()> call) {
    const std::shared_ptr<Fibers> fibers = fibers_;
    fibers->Enter(owner, std::move(call));
}

void QtHost::Raise(std::function<void()> event) {
    WatchLoop();
    fibers_->Raise(std::move(event));
}

// Each pass of the thread's loop (the application's, or one a handler runs) starts with one
// of these signals, before it takes any event.
void QtHost::WatchLoop() {
    if (watchingLoop_) return;
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    watchingLoop_ = true;
    const auto turns = [fibers = std::weak_ptr<Fibers>(fibers_)] {
        if (const auto held = fibers.lock()) held->LoopTurns();
    };
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &context_, turns, Qt::DirectConnection);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context_, turns, Qt::DirectConnection);
}

bool QtHost::InYield() const { return fibers_->InControl(); }

void QtHost::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    Suspend();
}

void QtHost::YieldBetweenLines() {
    if (LinePollDue(linesSincePoll_, lastPoll_) || overHighWater_ > 0) Suspend();
}

void QtHost::Suspend() { fibers_->Suspend(overHighWater_ > 0); }

void QtHost::AtTopLevel(std::function<void()> work) {
    atTopLevel_.push_back(std::move(work));
    ArmTopLevel();
}

// Run by the loop's next turn: a turning loop means no call of a control is composing.
void QtHost::ArmTopLevel() {
    if (topLevelArmed_ || atTopLevel_.empty()) return;
    topLevelArmed_ = true;
    QTimer::singleShot(0, &context_, [this] {
        topLevelArmed_ = false;
        auto work = std::exchange(atTopLevel_, {});
        for (auto& item : work) item();
    });
}

void QtHost::OverHighWater(bool now, bool before) {
    if (now == before) return;
    overHighWater_ += now ? 1 : -1;
    if (overHighWater_ == 0) fibers_->ResumeParked();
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
