// A form holding the control (tests/qt/mail_form.ui): loaded at run time with QUiLoader
// through the built Designer plugin, the control is the invisible run-time kind and sends
// a message to aiosmtpd, driven only through its meta-object, as a QUiLoader application
// does; compiled with uic, the form holds the control under its form name, TolvaneSmtp.
//
// A form that holds the settings as properties (tests/qt/configured_form.ui, as Designer
// saves them) and one connection, its button's clicked() to SendMessage(), sends with
// nothing but the click: loaded with QUiLoader (the server's port written into the form's
// text first) and built by uic (the port, which only the test knows, set after setupUi).
// Its value settings are stored notr="true", so retranslateUi() keeps them.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QBuffer>
#include <QSignalSpy>
#include <QUiLoader>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"
#include "RunUntil.h"
#include "ui_configured_form.h"
#include "ui_mail_form.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const QString kForm = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/mail_form.ui");

const QString kConfiguredForm = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/configured_form.ui");
constexpr int kFormPort = 2525;  // the port the configured form holds

std::unique_ptr<QWidget> LoadForm(QUiLoader& loader, const QString& path = kForm, int port = kFormPort) {
    loader.addPluginPath(QStringLiteral(TOLVANE_PLUGIN_DIR));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    QByteArray text = file.readAll();
    text.replace("<number>" + QByteArray::number(kFormPort) + "</number>",
                 "<number>" + QByteArray::number(port) + "</number>");
    QBuffer form(&text);
    form.open(QIODevice::ReadOnly);
    return std::unique_ptr<QWidget>(loader.load(&form));
}

// Clicks the form's button and waits for the request's end; then checks what arrived.
QString ClickAndCheck(QWidget& form, QObject& control, const MailServer& server) {
    QSignalSpy finished(&control, SIGNAL(finished(int, int, QString)));
    auto* send = form.findChild<QPushButton*>("send");
    if (send == nullptr || !finished.isValid()) return "no button or no finished signal";
    send->click();
    if (!RunUntil([&] { return !finished.isEmpty(); }, 20s)) return "no outcome within 20 s";
    if (finished.first().at(0).toInt() != 0) return "not accepted: " + finished.first().at(2).toString();
    const auto stored = server.Message(1);
    if (!stored) return "nothing stored";
    return MailServer::Check(
        *stored, {"--subject", "Configured in Designer", "--text", "Sent with the settings of the form alone",
                  "--sender-name", "Form Sender", "--header", "X-Form: designer", "--header", "X-Priority: 2 (High)",
                  "--header", "X-Mailer: Form Mailer v2.1", "--header", "Cc: cc@example.org"});
}

TEST(FormAtRunTime, QUiLoaderAppliesTheStoredSettingsAndTheConnection) {
    MailServer server;
    ASSERT_TRUE(server.Port());
    QUiLoader loader;
    const auto form = LoadForm(loader, kConfiguredForm, *server.Port());
    ASSERT_TRUE(form) << loader.errorString().toStdString();
    QObject* control = form->findChild<QWidget*>("smtp");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->property("ServerName").toString(), "127.0.0.1");
    EXPECT_EQ(control->property("ServerPort").toInt(), *server.Port());
    EXPECT_EQ(control->property("MessagePriority").toInt(), widgets::Smtp::PriorityHigh);
    EXPECT_EQ(control->property("ReplyTimeout").toInt(), 20);
    EXPECT_EQ(ClickAndCheck(*form, *control, server).toStdString(), "");
}

TEST(FormCompiled, UicWritesTheStoredSettingsAndTheConnection) {
    MailServer server;
    ASSERT_TRUE(server.Port());
    QWidget form;
    Ui::ConfiguredForm ui;
    ui.setupUi(&form);
    EXPECT_EQ(ui.smtp->serverName(), "127.0.0.1");
    EXPECT_EQ(ui.smtp->serverPort(), kFormPort);
    EXPECT_EQ(ui.smtp->messageFrom(), "form@example.org");
    EXPECT_EQ(ui.smtp->localHostName(), "client.example.org");
    EXPECT_EQ(ui.smtp->messagePriority(), widgets::Smtp::PriorityHigh);
    ui.smtp->setServerPort(*server.Port());
    EXPECT_EQ(ClickAndCheck(form, *ui.smtp, server).toStdString(), "");
}

// retranslateUi(), as a LanguageChange handler calls it, sets the form's translatable texts
// again and leaves the settings that are values as the program set them at run time.
TEST(FormCompiled, RetranslateUiKeepsRunTimeSettings) {
    QWidget form;
    Ui::ConfiguredForm ui;
    ui.setupUi(&form);
    const std::vector<std::pair<const char*, QString>> runTime = {
        {"ServerName", "mx.run-time.example"},
        {"MessageFrom", "run@example.org"},
        {"MessageTo", "to@run-time.example"},
        {"CarbonCopies", "cc@run-time.example"},
        {"ExtraHeaders", "X-Run: time"},
        {"MailerName", "Run-time Mailer"},
        {"MailerVersion", "9.9"},
        {"LocalHostName", "host.run-time.example"},
    };
    for (const auto& [name, value] : runTime) ASSERT_TRUE(ui.smtp->setProperty(name, value)) << name;
    ui.smtp->MessageSubject("Set at run time");
    ui.retranslateUi(&form);
    for (const auto& [name, value] : runTime)
        EXPECT_EQ(ui.smtp->property(name).toString().toStdString(), value.toStdString()) << name;
    EXPECT_EQ(ui.smtp->messageSubject(), "Configured in Designer");
}

TEST(FormAtRunTime, QUiLoaderMakesAControlThatSends) {
    MailServer server;
    ASSERT_TRUE(server.Port());
    QUiLoader loader;
    const auto form = LoadForm(loader);
    ASSERT_TRUE(form) << loader.errorString().toStdString();
    EXPECT_TRUE(loader.availableWidgets().contains("TolvaneSmtp"));

    QWidget* control = form->findChild<QWidget*>("smtp");
    ASSERT_TRUE(control);
    EXPECT_STREQ(control->metaObject()->className(), "TolvaneSmtp");
    form->show();
    EXPECT_FALSE(control->isVisible());
    EXPECT_EQ(control->size(), QSize(32, 32));

    QSignalSpy complete(control, SIGNAL(SendComplete(bool)));
    QSignalSpy state(control, SIGNAL(ControlState(short)));
    ASSERT_TRUE(complete.isValid() && state.isValid());
    const auto set = [&](const char* slot, const QString& value) {
        return QMetaObject::invokeMethod(control, slot, Q_ARG(QString, value));
    };
    ASSERT_TRUE(set("ServerName", "127.0.0.1"));
    ASSERT_TRUE(QMetaObject::invokeMethod(control, "ServerPort", Q_ARG(qint32, *server.Port())));
    ASSERT_TRUE(set("MessageFrom", "form@example.org"));
    ASSERT_TRUE(set("MessageTo", "rcpt@example.org"));
    ASSERT_TRUE(set("MessageSubject", "From a form"));
    ASSERT_TRUE(set("MessageText", "Sent by a control on a loaded form"));
    ASSERT_TRUE(QMetaObject::invokeMethod(control, "SendMessage"));

    // Done when the control is offline again after connecting.
    const auto offlineAgain = [&] {
        bool connected = false;
        for (const QList<QVariant>& arguments : state) connected = connected || arguments.at(0).value<short>() != 0;
        return connected && state.last().at(0).value<short>() == 0;
    };
    ASSERT_TRUE(RunUntil(offlineAgain, 20s));
    ASSERT_EQ(complete.size(), 1);
    EXPECT_TRUE(complete.first().at(0).toBool());
    const auto stored = server.Message(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(MailServer::Check(*stored, {"--subject", "From a form", "--text", "Sent by a control on a loaded form"}),
              QString());
}

TEST(FormCompiled, UicHoldsTheControlUnderItsFormName) {
    QWidget form;
    Ui::MailForm ui;
    ui.setupUi(&form);
    widgets::Smtp* control = ui.smtp;
    ASSERT_TRUE(control);
    form.show();
    EXPECT_FALSE(control->DesignMode());
    EXPECT_FALSE(control->isVisible());
    EXPECT_EQ(control->size(), QSize(32, 32));
}

}  // namespace
}  // namespace tolvane::testing
