// A send shares the application's loop with everything else there: two widgets sending at
// once both progress, and a modal dialog opened from a signal does not stop the send.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using widgets::Smtp;

class SharedLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Port()) << "mail_server.py did not start";
        path_ = dir_.filePath("big.bin");
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8 * 1024 * 1024, 'z'));
    }
    void Prepare(Smtp& smtp) {
        smtp.ServerName("127.0.0.1");
        smtp.ServerPort(*server_.Port());
        smtp.MessageFrom("sender@example.org");
        smtp.MessageTo("rcpt@example.org");
        ASSERT_TRUE(smtp.AttachFiles({path_}));
    }
    MailServer server_;
    QTemporaryDir dir_;
    QString path_;
};

TEST_F(SharedLoop, TwoWidgetsProgressTogether) {
    std::array<Smtp, 2> smtps;
    std::array<int, 2> percent{};
    std::array<std::optional<int>, 2> outcome;
    std::optional<int> firstWhenSecondEnded;
    for (std::size_t i = 0; i < smtps.size(); ++i) {
        Prepare(smtps[i]);
        QObject::connect(&smtps[i], &Smtp::progress, [&, i](int value) {
            percent[i] = std::max(percent[i], value);
            if (i == 1 && value == 100 && !firstWhenSecondEnded) firstWhenSecondEnded = percent[0];
        });
        QObject::connect(&smtps[i], &Smtp::finished, [&, i](int kind, int, const QString&) { outcome[i] = kind; });
    }
    smtps[0].SendMessageWithFiles();
    QTimer::singleShot(5, &smtps[1], &Smtp::SendMessageWithFiles);
    ASSERT_TRUE(RunUntil([&] { return outcome[0] && outcome[1]; }, 60s));
    EXPECT_EQ(*outcome[0], OutcomeAccepted);
    EXPECT_EQ(*outcome[1], OutcomeAccepted);
    ASSERT_TRUE(firstWhenSecondEnded);
    EXPECT_GE(*firstWhenSecondEnded, 10) << "the first send waited for the second";
}

TEST_F(SharedLoop, ModalDialogFromASignalDoesNotStopTheSend) {
    Smtp smtp;
    Prepare(smtp);
    int percent = 0;
    std::optional<int> percentInDialog, outcome;
    QObject::connect(&smtp, &Smtp::finished, [&](int kind, int, const QString&) { outcome = kind; });
    QObject::connect(&smtp, &Smtp::progress, [&](int value) {
        percent = std::max(percent, value);
        if (value < 20 || percentInDialog) return;
        percentInDialog = value;
        QDialog box;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &box, [&] {
            if (outcome) box.accept();
        });
        poll.start(5);
        QTimer::singleShot(30000, &box, &QDialog::reject);  // bound, should the send stop
        box.exec();
        percentInDialog = percent;
    });
    smtp.SendMessageWithFiles();
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value() && percentInDialog; }, 60s));
    EXPECT_EQ(*outcome, OutcomeAccepted);
    EXPECT_EQ(*percentInDialog, 100) << "the send stood still while the dialog was open";
}

}  // namespace
}  // namespace tolvane::testing
