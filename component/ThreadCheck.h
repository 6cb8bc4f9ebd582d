#pragma once
// A Qt object of the control is used from its own thread only: a call from another one is
// refused, and the first such call of each object warns, naming its class.
#include <QObject>
#include <QThread>
#include <QtGlobal>
#include <atomic>

namespace tolvane::widgets {

inline bool OnThreadOf(const QObject& object, std::atomic_flag& warned) {
    if (object.thread() == QThread::currentThread()) return true;
    if (!warned.test_and_set())
        qWarning("%s: called from a thread other than its own; the call is ignored", object.metaObject()->className());
    return false;
}

}  // namespace tolvane::widgets
