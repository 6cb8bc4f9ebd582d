// A send shares the application's loop with everything else there: two widgets (or two
// controls on one QtHost) sending at once both progress, and a modal dialog opened from a
// signal does not stop the send.
#include <gtest/gtest.h>

#include <iostream>

#include <QDialog>
#include <QTimer>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/Smtp.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "SlowLink.h"
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using widgets::Smtp;

// Checks that a send takes turns on the event loop and does not hold it. For each test the fixture
// starts a rate-limited mail server and writes one attachment; the test sets up its senders,
// starts them and runs the loop until their outcomes are in. Two tests feed a pair of sends into
// one TwoSends record, through Qt signals in one and through an SmtpEvents receiver in the other,
// while the third opens a dialog inside a progress signal. The evidence is how far a send had come
// at a chosen moment.
class SharedLoop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(link_.Start()); }
    SlowLink link_;
};

// Two sends started 5 ms apart over links of the same speed: where the other one was when
// the first of them reached 100 %.
struct TwoSends {
    void Progress(std::size_t i, int value) {
        percent[i] = std::max(percent[i], value);
        // Only the first 100 is kept. The index 1 - i turns 0 into 1 and 1 into 0, so i must be 0
        // or 1: if send 0 ends while send 1 stands at 93, the value stored is 93.
        if (value == 100 && !otherAtFirstEnd) otherAtFirstEnd = percent[1 - i];
    }
    void Check() {
        ASSERT_TRUE(RunUntil([&] { return outcome[0] && outcome[1]; }, 60s));
        EXPECT_EQ(*outcome[0], OutcomeAccepted);
        EXPECT_EQ(*outcome[1], OutcomeAccepted);
        ASSERT_TRUE(otherAtFirstEnd);
        std::cout << "the other send at " << *otherAtFirstEnd << " % when the first reached 100 %\n";
        // Sends run one after the other would leave the second near 0 here; sharing the loop
        // leaves it close to 100, so 50 tells the two apart with room for uneven timing.
        EXPECT_GE(*otherAtFirstEnd, 50) << "one send waited for the other";
    }
    std::array<int, 2> percent{};
    std::array<std::optional<int>, 2> outcome;
    std::optional<int> otherAtFirstEnd;
};

TEST_F(SharedLoop, TwoWidgetsProgressTogether) {
    std::array<Smtp, 2> smtps;
    TwoSends sends;
    for (std::size_t i = 0; i < smtps.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(link_.Prepare(smtps[i]));
        // The index is captured by value, because the handler runs long after the loop variable
        // has gone.
        QObject::connect(&smtps[i], &Smtp::progress, [&, i](int value) { sends.Progress(i, value); });
        QObject::connect(&smtps[i], &Smtp::finished,
                         [&, i](int kind, int, const QString&) { sends.outcome[i] = kind; });
    }
    smtps[0].SendMessageWithFiles();
    QTimer::singleShot(5, &smtps[1], &Smtp::SendMessageWithFiles);
    sends.Check();
}

// The same with two controls of the library on one QtHost.
class Recorder : public SmtpEvents {
public:
    Recorder(TwoSends& sends, std::size_t index) : sends_(sends), index_(index) {}
    void PercentageSent(std::int32_t percent) override { sends_.Progress(index_, percent); }
    void Outcome(std::int32_t kind, std::int32_t, const std::string&) override { sends_.outcome[index_] = kind; }

private:
    TwoSends& sends_;
    std::size_t index_;
};

TEST_F(SharedLoop, TwoControlsOnOneHostProgressTogether) {
    QtHost host;
    TwoSends sends;
    std::array<Recorder, 2> recorders{Recorder(sends, 0), Recorder(sends, 1)};
    // Held by pointer, so a control stays at its address when the vector grows.
    std::vector<std::unique_ptr<tolvane::Smtp>> controls;
    for (Recorder& recorder : recorders) {
        auto& control =
            *controls.emplace_back(std::make_unique<tolvane::Smtp>(recorder, host, std::make_unique<QtSocket>(host)));
        control.ServerName("127.0.0.1");
        control.ServerPort(*link_.server.Port());
        control.MessageFrom("sender@example.org");
        control.MessageTo("rcpt@example.org");
        ASSERT_TRUE(control.AttachFiles(TextArray::FromIndex1({link_.path.toStdString()})));
    }
    controls[0]->SendMessageWithFiles();
    QTimer::singleShot(5, [&] { controls[1]->SendMessageWithFiles(); });
    sends.Check();
}

TEST_F(SharedLoop, ModalDialogFromASignalDoesNotStopTheSend) {
    Smtp smtp;
    ASSERT_NO_FATAL_FAILURE(link_.Prepare(smtp));
    int percent = 0;
    std::optional<int> percentInDialog, outcome;
    QObject::connect(&smtp, &Smtp::finished, [&](int kind, int, const QString&) { outcome = kind; });
    QObject::connect(&smtp, &Smtp::progress, [&](int value) {
        percent = std::max(percent, value);
        // Progress goes on arriving while the dialog is open; without the second condition each
        // further signal would open another dialog on top.
        if (value < 20 || percentInDialog) return;
        // Set before exec(), since the nested signals test it.
        percentInDialog = value;
        QDialog box;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &box, [&] {
            if (outcome) box.accept();
        });
        poll.start(5);
        QTimer::singleShot(30000, &box, &QDialog::reject);  // bound, should the send stop
        box.exec();
        // Holds the highest percentage seen by the time the dialog closed: 100 if the send went on
        // underneath, about 20 if it stood still until the 30 s bound.
        percentInDialog = percent;
    });
    smtp.SendMessageWithFiles();
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value() && percentInDialog; }, 60s));
    EXPECT_EQ(*outcome, OutcomeAccepted);
    EXPECT_EQ(*percentInDialog, 100) << "the send stood still while the dialog was open";
}

}  // namespace
}  // namespace tolvane::testing
