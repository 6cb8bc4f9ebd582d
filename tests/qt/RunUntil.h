#pragma once
// Runs the Qt event loop until `done` holds or `timeout` has passed; returns `done()`.
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tolvane::testing {

inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

}  // namespace tolvane::testing
