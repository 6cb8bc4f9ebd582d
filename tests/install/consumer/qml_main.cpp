// A QML program outside the project: imports the installed module Tolvane.Smtp (from
// QML_IMPORT_PATH) and sends one message to 127.0.0.1:PORT from QML; exits 0 when the
// server accepted it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTimer>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{"port", QString(argv[1]).toInt()}, {"subject", QString::fromLocal8Bit(argv[2])}});
    engine.loadData(R"(
        import QtQml
        import Tolvane.Smtp

        SmtpClient {
            required property int port
            required property string subject
            serverName: "127.0.0.1"
            serverPort: port
            messageFrom: "consumer@example.org"
            messageTo: "inbox@example.org"
            messageSubject: subject
            messageText: "Sent by a QML program through the installed library."
            onFinished: (kind, code, text) => Qt.exit(kind === SmtpClient.OutcomeAccepted ? 0 : 1)
            Component.onCompleted: send()
        })");
    if (engine.rootObjects().isEmpty()) return 3;
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}
