// A form holding the control (tests/qt/mail_form.ui): loaded at run time with QUiLoader
// through the built Designer plugin, the control is the invisible run-time kind and sends
// a message to aiosmtpd, driven only through its meta-object, as a QUiLoader application
// does; compiled with uic, the form holds the namespaced class as it is.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QUiLoader>
#include <chrono>
#include <memory>

#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"
#include "RunUntil.h"
#include "ui_mail_form.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const QString kForm = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/mail_form.ui");

std::unique_ptr<QWidget> LoadForm(QUiLoader& loader) {
    loader.addPluginPath(QStringLiteral(TOLVANE_PLUGIN_DIR));
    QFile file(kForm);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return std::unique_ptr<QWidget>(loader.load(&file));
}

TEST(FormAtRunTime, QUiLoaderMakesAControlThatSends) {
    MailServer server;
    ASSERT_TRUE(server.Port());
    QUiLoader loader;
    const auto form = LoadForm(loader);
    ASSERT_TRUE(form) << loader.errorString().toStdString();
    EXPECT_TRUE(loader.availableWidgets().contains("tolvane::widgets::Smtp"));

    QWidget* control = form->findChild<QWidget*>("smtp");
    ASSERT_TRUE(control);
    EXPECT_STREQ(control->metaObject()->className(), "tolvane::widgets::Smtp");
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

TEST(FormCompiled, UicHoldsTheNamespacedControl) {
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
