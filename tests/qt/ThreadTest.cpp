// The Qt objects of the control belong to their thread: a setter or method called from
// another one changes nothing and starts nothing, and only the first such call of each
// object warns, naming its class; calls from the object's own thread still work after.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSignalSpy>
#include <QStringList>
#include <chrono>
#include <functional>
#include <thread>

#include <tolvane/smtp/SmtpClient.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

QStringList warnings;

void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

class OtherThread : public ::testing::Test {
protected:
    void SetUp() override {
        warnings.clear();
        previous_ = qInstallMessageHandler(KeepWarning);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }

    static void RunOnOtherThread(const std::function<void()>& calls) {
        std::thread other(calls);
        other.join();
        RunUntil([] { return false; }, 100ms);  // whatever a call might have queued
    }

    QtMessageHandler previous_ = nullptr;
};

TEST_F(OtherThread, ClientRefusesEveryCallAndWarnsOnce) {
    SmtpClient client;
    client.setServerName("kept.example.org");
    QSignalSpy changed(&client, &SmtpClient::serverNameChanged);
    QSignalSpy status(&client, &SmtpClient::status);
    bool attached = true;
    RunOnOtherThread([&] {
        client.setServerName("other.example.org");
        client.setServerPort(2525);
        attached = client.attachData("a.txt", "bytes");
        client.send();
    });
    EXPECT_EQ(client.serverName(), "kept.example.org");
    EXPECT_EQ(client.serverPort(), 0);
    EXPECT_FALSE(attached);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(status.count(), 0) << "a send began";
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith("tolvane::SmtpClient:")) << warnings.first().toStdString();

    client.setServerName("own.example.org");
    EXPECT_EQ(client.serverName(), "own.example.org");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OtherThread, WidgetRefusesSettingsSendsAndTheAboutPage) {
    QWidget window;
    auto* smtp = new widgets::Smtp(&window);
    smtp->ServerName("kept.example.org");
    QSignalSpy status(smtp, &widgets::Smtp::Status);
    RunOnOtherThread([&] {
        smtp->ServerName("other.example.org");
        smtp->SendMessage();
        smtp->ShowAbout();
    });
    EXPECT_EQ(smtp->property("ServerName").toString(), "kept.example.org");
    EXPECT_EQ(status.count(), 0) << "a send began";
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty()) << "an About page opened";
    // One warning each: the client behind the widget's settings and sends, and the widget.
    ASSERT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith("tolvane::SmtpClient:")) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].startsWith("TolvaneSmtp:")) << warnings[1].toStdString();
}

}  // namespace
}  // namespace tolvane::testing
