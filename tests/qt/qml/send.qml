// Sends one message to the test server whose port the test sets; outcome holds what
// finished reported, and percentAtFinish the percentage then.
import QtQml
import Tolvane.Smtp

SmtpClient {
    required property int port
    property string subject: "Grüße – 東京"
    property var outcome: null
    property int percentAtFinish: -1

    serverName: "127.0.0.1"
    serverPort: port
    messageFrom: "sender@example.org"
    messageTo: "rcpt@example.org"
    messageSubject: subject
    messageText: subject
    securityMode: SmtpClient.SecurityNone

    onFinished: (kind, code, text) => {
        percentAtFinish = percentage
        outcome = { kind: kind, code: code, text: text }
    }
    Component.onCompleted: send()
}
