#include "MailServer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace tolvane::testing {
namespace {

const QString kPython = QStringLiteral(TOLVANE_PYTHON);
const QString kScripts = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/");

}  // namespace

MailServer::MailServer(int rate) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(kPython, {kScripts + "mail_server.py", "--out", dir_.path(), "--seconds", "120", "--rate",
                             QString::number(rate)});
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !process_.canReadLine() && process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
}

MailServer::~MailServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

std::optional<QString> MailServer::Message(int n) const {
    const QString path = dir_.filePath(QString::number(n) + ".eml");
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(path) && !deadline.hasExpired()) QThread::msleep(10);
    if (!QFileInfo::exists(path)) return std::nullopt;
    return path;
}

QString MailServer::Check(const QString& message, const QStringList& arguments) {
    QProcess check;
    check.start(kPython, QStringList{kScripts + "check_message.py", message} + arguments);
    if (!check.waitForFinished(30000)) {
        check.kill();
        check.waitForFinished(2000);
        return QStringLiteral("check_message.py did not finish");
    }
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) return {};
    return QString::fromUtf8(check.readAllStandardError() + check.readAllStandardOutput());
}

}  // namespace tolvane::testing
