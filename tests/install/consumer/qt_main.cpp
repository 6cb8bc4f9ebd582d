// A Qt program outside the project that uses the installed widget: sends one message to
// 127.0.0.1:PORT through tolvane::widgets::Smtp (on the Qt runtime) and exits 0 when the
// server accepted it. It includes every public Qt header and is compiled with QT_NO_KEYWORDS.
#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/QtSocket.h>
#include <tolvane/smtp/SmtpClient.h>
#include <tolvane/smtp/SmtpConstants.h>
#include <tolvane/smtp/SmtpWidget.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const QString port = argv[1], subject = argv[2];
    QApplication app(argc, argv);
    tolvane::widgets::Smtp smtp;
    int status = 1;
    QObject::connect(&smtp, &tolvane::widgets::Smtp::Outcome, &app,
                     [&](qint32 outcome, qint32 number, const QString& text) {
                         std::fprintf(stderr, "outcome %d %d %s\n", outcome, number, qPrintable(text));
                         status = outcome == tolvane::OutcomeAccepted ? 0 : 1;
                         app.quit();
                     });
    QTimer::singleShot(20000, &app, &QApplication::quit);
    smtp.ServerName("127.0.0.1");
    smtp.ServerPort(port.toInt());
    smtp.MessageFrom("consumer@example.org");
    smtp.MessageTo("inbox@example.org");
    smtp.MessageSubject(subject);
    smtp.MessageText("Sent by a Qt program linked against the installed library.");
    smtp.SendMessage();
    app.exec();
    return status;
}
