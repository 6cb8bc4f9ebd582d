#pragma once
// QtHost's loop as its sockets' cores see it (see QtHost.h for the rules): events are
// never held back, and there is no mark for all sockets together. Not part of the
// installed interface.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

#include <tolvane/smtp/QtHost.h>
#include "runtime/SocketLoop.h"

namespace tolvane {

class QtLoop final : public SocketLoop {
public:
    explicit QtLoop(QtHost& host) : host_(host) {}

    bool InYield() const override { return host_.InYield(); }
    void Soon(std::function<void()> work) override {
        QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    }
    void AtTopLevel(std::function<void()> work) override { host_.AtTopLevel(std::move(work)); }
    void OverHighWater(bool now, bool before) override { host_.OverHighWater(now, before); }

private:
    QtHost& host_;
    QObject context_;  // the receiver of the calls Soon queues
};

}  // namespace tolvane
