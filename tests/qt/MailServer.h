#pragma once
// The test mail server (tests/qt/mail_server.py, aiosmtpd on 127.0.0.1) as a process of
// the test, and the Python check of what it stored (tests/qt/check_message.py).
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace tolvane::testing {

class MailServer {
public:
    // `rate`: KiB a second that each connection is read at; 0 reads as fast as it comes.
    explicit MailServer(int rate = 0);
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    // The port, or nothing when the server did not start within 15 s.
    std::optional<int> Port() const { return port_; }
    // The path of the n-th stored message (from 1), once it is there (waits at most 10 s).
    std::optional<QString> Message(int n) const;
    // Runs check_message.py on a stored message; empty when it passes, else its complaints.
    static QString Check(const QString& message, const QStringList& arguments);

private:
    QTemporaryDir dir_;
    QProcess process_;
    std::optional<int> port_;
};

}  // namespace tolvane::testing
