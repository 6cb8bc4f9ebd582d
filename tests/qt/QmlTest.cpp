// SmtpClient through the QML module Tolvane.Smtp (the build's qml folder as import path),
// in a QGuiApplication with QQmlApplicationEngine: tests/qt/qml/send.qml sends a message
// with a subject outside Latin-1 to aiosmtpd, and Python's email package reads it back;
// tests/qt/qml/properties.qml binds settings both ways, reads an enum, and cannot read the
// password back. The engine must say nothing (a warning is a failure), and QtWidgets is
// never loaded.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QStringList>
#include <chrono>

#include <tolvane/smtp/Constants.h>
#include "MailServer.h"
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const QString kQmlFiles = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/qml/");

// Global because a Qt message handler is a plain function and cannot carry a pointer to the
// fixture. SetUp empties it for each test.
QStringList engineWarnings;

void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Warnings and everything graver are kept; debug and info texts are dropped. Nothing is
    // printed while this handler is installed, so the assertions print the list themselves.
    if (type != QtDebugMsg && type != QtInfoMsg) engineWarnings << text;
}

class Qml : public ::testing::Test {
protected:
    void SetUp() override {
        engineWarnings.clear();
        // Installed before any file is loaded, so that the complaints of a failed load are in the
        // list when Load() returns nullptr.
        previous_ = qInstallMessageHandler(KeepWarning);
        engine_.addImportPath(QStringLiteral(TOLVANE_QML_DIR));
    }
    // Runs before the engine member is destroyed, so messages from the engine's destruction go to
    // the previous handler.
    void TearDown() override { qInstallMessageHandler(previous_); }

    // The file's root object, made with these initial properties, or nullptr.
    QObject* Load(const QString& file, const QVariantMap& initial = {}) {
        // Must come before load(), which creates the root object with these values; bindings see
        // the port from the start.
        engine_.setInitialProperties(initial);
        engine_.load(kQmlFiles + file);
        return engine_.rootObjects().isEmpty() ? nullptr : engine_.rootObjects().first();
    }

    QtMessageHandler previous_ = nullptr;
    QQmlApplicationEngine engine_;
};

TEST_F(Qml, SendsAUnicodeSubjectThatReadsBackExactly) {
    MailServer server;
    ASSERT_TRUE(server.Port()) << "mail_server.py did not start";
    QObject* client = Load("send.qml", {{"port", *server.Port()}});
    ASSERT_NE(client, nullptr) << engineWarnings.join('\n').toStdString();
    // The outcome stays null until the send has ended. RunUntil keeps the event loop going, which
    // the client needs to make progress.
    ASSERT_TRUE(RunUntil([&] { return !client->property("outcome").isNull(); }, 20s));

    const QVariantMap outcome = client->property("outcome").toMap();
    EXPECT_EQ(outcome["kind"].toInt(), OutcomeAccepted) << outcome["text"].toString().toStdString();
    EXPECT_EQ(client->property("percentAtFinish").toInt(), 100);
    const QString subject = QStringLiteral(u"Grüße – 東京");
    EXPECT_EQ(client->property("messageSubject").toString(), subject);
    const std::optional<QString> path = server.Message(1);
    ASSERT_TRUE(path);
    // One text serves as subject and as body, so both the header's encoding and the body's are
    // checked.
    EXPECT_EQ(MailServer::Check(*path, {"--subject", subject, "--text", subject}).toStdString(), "");
    EXPECT_EQ(engineWarnings.join('\n').toStdString(), "");

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    // Read after the send, so libraries loaded along the way are listed too.
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libtolvane-smtp-qt.so")) << "the client came from elsewhere";
    EXPECT_FALSE(mapped.contains("libQt6Widgets")) << "the QML module pulled QtWidgets in";
}

TEST_F(Qml, BindsSettingsBothWaysReachesEnumsAndNeverReadsThePassword) {
    QObject* root = Load("properties.qml");
    ASSERT_NE(root, nullptr) << engineWarnings.join('\n').toStdString();
    auto* client = root->property("client").value<QObject*>();
    ASSERT_NE(client, nullptr);

    EXPECT_EQ(root->property("startTls").toInt(), SecurityStartTls);
    EXPECT_TRUE(root->property("modeIsStartTls").toBool());
    EXPECT_EQ(client->property("serverPort").toInt(), 2525);
    EXPECT_EQ(client->property("messagePriority").toInt(), 2);
    EXPECT_EQ(root->property("boundName").toString(), "a.example.org");

    // The name goes from a.example.org to b through the root's host, then to c by a write on the
    // client itself, which boundName has to follow.
    root->setProperty("host", "b.example.org");
    EXPECT_EQ(client->property("serverName").toString(), "b.example.org") << "the binding into the client";
    client->setProperty("serverName", "c.example.org");
    EXPECT_EQ(root->property("boundName").toString(), "c.example.org") << "serverNameChanged";

    QVariant password;
    // An untyped QML function returns a QVariant, so the return argument must have that type or
    // the call fails.
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "readPassword", Q_RETURN_ARG(QVariant, password)));
    EXPECT_EQ(password.toString(), "");
    EXPECT_EQ(client->property("password").toString(), "");
    EXPECT_EQ(engineWarnings.join('\n').toStdString(), "");
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
    // A platform set by the caller is kept. This must come before the application object, which
    // reads the variable when it is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // A QApplication would bring libQt6Widgets into the process, and the check of the mapped
    // libraries would fail.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
