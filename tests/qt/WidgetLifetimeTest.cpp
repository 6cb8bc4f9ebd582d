// The widget deleted while it sends an attachment to aiosmtpd, each way a Qt program does
// it: plain delete from one of its signals, deleteLater (from progress, ControlState
// or finished), a WA_DeleteOnClose dialog closed, a timer firing during the send. The send
// ends with the widget within a pass of the loop (the percentage stops where it was),
// nothing runs on freed memory (the sanitizer build checks) and the control count goes
// back to zero.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

#include <tolvane/smtp/SmtpWidget.h>
#include "SlowLink.h"
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using widgets::Smtp;

// Where the widget is removed: at 20 % of the attachment (from progress, or from the next
// ControlState after it), or once the request has ended.
enum class When { Percent, ControlState, Finished };

struct DeleteWay {
    const char* name;
    std::function<void(Smtp*, QDialog*)> remove;
    bool inDialog = false;
    When when = When::Percent;
};

class WidgetDeletedMidSend : public ::testing::TestWithParam<DeleteWay> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(link_.Start()); }
    SlowLink link_;
};

TEST_P(WidgetDeletedMidSend, EndsTheSendSafely) {
    QPointer<QDialog> dialog = GetParam().inDialog ? new QDialog : nullptr;
    if (dialog) dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Smtp> smtp = new Smtp(dialog);
    bool removed = false;
    int lastPercent = 0;  // the highest seen
    const auto remove = [&](When when) {
        if (removed || when != GetParam().when) return;
        removed = true;
        GetParam().remove(smtp, dialog);
    };
    QObject::connect(smtp, &Smtp::progress, [&](int percent) {
        lastPercent = std::max(lastPercent, percent);
        if (percent >= 20) remove(When::Percent);
    });
    QObject::connect(smtp, &Smtp::ControlState, [&](qint16) {
        if (lastPercent >= 20) remove(When::ControlState);
    });
    QObject::connect(smtp, &Smtp::finished, [&] { remove(When::Finished); });
    ASSERT_NO_FATAL_FAILURE(link_.Prepare(*smtp));
    smtp->SendMessageWithFiles();
    ASSERT_TRUE(RunUntil([&] { return smtp.isNull(); }, 20s)) << "the widget was never deleted";
    RunUntil([] { return false; }, 200ms);  // whatever the closed connection still sets going
    EXPECT_TRUE(dialog.isNull() || !GetParam().inDialog);
    EXPECT_EQ(Smtp::LiveControls(), 0);
    if (GetParam().when != When::Finished) {
        EXPECT_LT(lastPercent, 50) << "the send ran on after the widget was removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WidgetDeletedMidSend,
    ::testing::Values(
        DeleteWay{"DeleteFromItsSignal", [](Smtp* s, QDialog*) { delete s; }},
        DeleteWay{"DeleteLater", [](Smtp* s, QDialog*) { s->deleteLater(); }},
        DeleteWay{"DeleteLaterFromControlState", [](Smtp* s, QDialog*) { s->deleteLater(); }, false,
                  When::ControlState},
        DeleteWay{"DeleteLaterFromFinished", [](Smtp* s, QDialog*) { s->deleteLater(); }, false, When::Finished},
        DeleteWay{"TimerDuringTheSend", [](Smtp* s, QDialog*) { QTimer::singleShot(0, s, [s] { delete s; }); }},
        DeleteWay{"DialogDeletedOnClose", [](Smtp*, QDialog* d) { d->close(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::testing
