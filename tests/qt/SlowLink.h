#pragma once
// An 8 MiB attachment to the test mail server over a link of 4 MiB a second (about 2 s a
// send), slow enough that what happens during a send shows in its percentages.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"

namespace tolvane::testing {

class SlowLink {
public:
    static constexpr int kRate = 4096;  // KiB a second

    // Starts the server and writes the attachment (fatal failures when either fails).
    void Start() {
        ASSERT_TRUE(server.Port()) << "mail_server.py did not start";
        path = dir_.filePath("big.bin");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8 * 1024 * 1024, 'z'));
    }
    // A widget set up to send the attachment there.
    void Prepare(widgets::Smtp& smtp) const {
        smtp.ServerName("127.0.0.1");
        smtp.ServerPort(*server.Port());
        smtp.MessageFrom("sender@example.org");
        smtp.MessageTo("rcpt@example.org");
        ASSERT_TRUE(smtp.AttachFiles({path}));
    }

    MailServer server{kRate};
    QString path;

private:
    QTemporaryDir dir_;
};

}  // namespace tolvane::testing
