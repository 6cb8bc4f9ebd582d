#pragma once
// Registers tolvane::SmtpClient as the QML type SmtpClient of the module Tolvane.Smtp; the
// class itself stays free of Qt Qml.
#include <QObject>
#include <QtQml/qqml.h>

#include <tolvane/smtp/SmtpClient.h>

struct SmtpClientType {
    Q_GADGET
    QML_FOREIGN(tolvane::SmtpClient)
    QML_NAMED_ELEMENT(SmtpClient)
};
