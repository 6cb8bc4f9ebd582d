// A quit of the application during a send: the widget cancels the send, so that exec()
// returns at once with the request's outcome known, rather than leave it suspended. The
// figure (quit to the return of exec) is printed; the test asserts only that exec()
// returned with the request cancelled, before the 40 MB attachment was through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <optional>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"

namespace tolvane::testing {
namespace {

TEST(WidgetQuit, QuitDuringASendCancelsItAndExecReturns) {
    MailServer server;
    ASSERT_TRUE(server.Port());
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'q');
        for (int i = 0; i < 40; ++i) file.write(block);
    }

    widgets::Smtp smtp;
    smtp.ServerName("127.0.0.1");
    smtp.ServerPort(*server.Port());
    smtp.MessageFrom("sender@example.org");
    smtp.MessageTo("rcpt@example.org");
    ASSERT_TRUE(smtp.AttachFiles({path}));
    std::optional<int> outcome;
    int sentPercent = 0;
    QObject::connect(&smtp, &widgets::Smtp::finished, [&](int kind, int, const QString&) { outcome = kind; });
    QObject::connect(&smtp, &widgets::Smtp::progress,
                     [&](int percent) { sentPercent = std::max(sentPercent, percent); });

    QElapsedTimer sinceQuit;
    QTimer::singleShot(0, &smtp, &widgets::Smtp::SendMessageWithFiles);
    // The widget is the timers' context: neither outlives the test to end a later event loop.
    QTimer::singleShot(300, &smtp, [&] {
        sinceQuit.start();
        QCoreApplication::quit();
    });
    QTimer::singleShot(60000, &smtp, [] { QCoreApplication::exit(1); });  // bound, should the quit be lost
    const int code = QApplication::exec();
    const qint64 returnedAfter = sinceQuit.elapsed();

    std::cout << "quit to exec() return: " << returnedAfter << " ms (sent " << sentPercent << "%)\n";
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, OutcomeCancelled);
    EXPECT_LT(sentPercent, 100);
}

}  // namespace
}  // namespace tolvane::testing
