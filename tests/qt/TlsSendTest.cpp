// The widget on the Qt runtime through TLS (QSslSocket): STARTTLS and TLS from the first
// byte with AUTH deliver, a wrong password is refused with 535, the wrong TLS mode is named;
// against aiosmtpd with a test CA made at test time (tests/qt/tls_mail_server.py).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <chrono>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "RunUntil.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

class TlsServers : public ::testing::Test {
protected:
    void SetUp() override {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TOLVANE_PYTHON),
                       {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/tls_mail_server.py"), "--seconds", "120"});
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && !process_.canReadLine() && process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        const QStringList words = QString::fromUtf8(process_.readLine().trimmed()).split(' ');
        ASSERT_EQ(words.size(), 6) << "tls_mail_server.py did not start";
        startTls_ = words[1].toInt();
        tls_ = words[2].toInt();
        ca_ = words[3];
        cnOnly_ = words[4].toInt();
        plain_ = words[5].toInt();
    }
    void TearDown() override {
        process_.terminate();
        if (process_.waitForFinished(5000)) return;
        process_.kill();
        process_.waitForFinished(2000);
    }

    struct Outcome {
        bool delivered = false;
        QList<qint32> errors;
        QStringList texts;
    };
    Outcome Send(qint32 mode, int port, const QString& password, const QString& host = "127.0.0.1",
                 qint32 replyTimeout = -1) {
        widgets::Smtp smtp;
        Outcome outcome;
        bool done = false, started = false;
        QObject::connect(&smtp, &widgets::Smtp::SendComplete, [&](bool ok) { outcome.delivered = ok; });
        QObject::connect(&smtp, &widgets::Smtp::LastError, [&](qint32 n, const QString& text) {
            outcome.errors << n;
            outcome.texts << text;
        });
        QObject::connect(&smtp, &widgets::Smtp::Status, [&](qint32, const QString& text) { outcome.texts << text; });
        QObject::connect(&smtp, &widgets::Smtp::ControlState, [&](qint16 state) {
            if (state == ControlConnecting) started = true;
            if (state == ControlOffline && started) done = true;
        });
        smtp.ServerName(host);
        smtp.ServerPort(port);
        smtp.MessageFrom("sender@example.org");
        smtp.MessageTo("rcpt@example.org");
        smtp.MessageText("over TLS");
        smtp.SecurityMode(mode);
        smtp.UserName("alice");
        smtp.Password(password);
        smtp.CertificateAuthority(ca_);
        if (replyTimeout >= 0) smtp.ReplyTimeout(replyTimeout);
        smtp.SendMessage();
        RunUntil([&] { return done; }, 20s);
        return outcome;
    }

    QProcess process_;
    int startTls_ = 0, tls_ = 0, cnOnly_ = 0, plain_ = 0;
    QString ca_;
};

TEST_F(TlsServers, StartTlsAndImplicitTlsDeliverAndAWrongPasswordIsRefused) {
    const Outcome starttls = Send(SecurityStartTls, startTls_, "s3cret");
    EXPECT_TRUE(starttls.delivered);
    EXPECT_TRUE(starttls.errors.isEmpty()) << starttls.errors.size();
    const Outcome implicit = Send(SecurityImplicitTls, tls_, "s3cret");
    EXPECT_TRUE(implicit.delivered);
    const Outcome refused = Send(SecurityStartTls, startTls_, "wrong");
    EXPECT_FALSE(refused.delivered);
    EXPECT_TRUE(refused.errors.contains(535));
}

// TLS from the first byte to a server that greets in plain SMTP names STARTTLS; STARTTLS to
// one that waits for the client's hello names TLS from the first byte once the greeting
// wait (here 1 s) is over.
TEST_F(TlsServers, WrongTlsModeIsNamed) {
    const Outcome implicit = Send(SecurityImplicitTls, plain_, "s3cret");
    EXPECT_FALSE(implicit.delivered);
    EXPECT_TRUE(implicit.errors.contains(102)) << implicit.texts.join("; ").toStdString();
    EXPECT_TRUE(implicit.texts.contains("TLS handshake failed: the server speaks plain SMTP; use STARTTLS (port 587)"))
        << implicit.texts.join("; ").toStdString();
    const Outcome starttls = Send(SecurityStartTls, tls_, "s3cret", "127.0.0.1", 1);
    EXPECT_FALSE(starttls.delivered);
    EXPECT_TRUE(starttls.errors.contains(10060)) << starttls.texts.join("; ").toStdString();
    EXPECT_TRUE(starttls.texts.contains(
        "No greeting from the server: it expects TLS from the first byte; use SecurityImplicitTls (port 465)"))
        << starttls.texts.join("; ").toStdString();
}

// RFC 6125: the name must be in subjectAltName; Qt's own check would take the subject CN.
TEST_F(TlsServers, NameOnlyInTheSubjectCnIsRefused) {
    const Outcome refused = Send(SecurityImplicitTls, cnOnly_, "s3cret", "localhost");
    EXPECT_FALSE(refused.delivered);
    ASSERT_TRUE(refused.errors.contains(102)) << refused.texts.join("; ").toStdString();
    EXPECT_TRUE(refused.texts.join(" ").contains("no subjectAltName matches localhost"))
        << refused.texts.join("; ").toStdString();
}

}  // namespace
}  // namespace tolvane::testing
