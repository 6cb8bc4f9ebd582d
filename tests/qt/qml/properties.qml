// A client whose settings are bound, both ways: host into serverName, and serverName out
// into boundName through its NOTIFY signal.
import QtQml
import Tolvane.Smtp

QtObject {
    property string host: "a.example.org"
    property SmtpClient client: SmtpClient {
        serverName: host
        serverPort: 2525
        securityMode: SmtpClient.SecurityStartTls
        messagePriority: SmtpClient.PriorityHigh
        password: "hunter2"
    }
    readonly property string boundName: client.serverName
    readonly property int startTls: SmtpClient.SecurityStartTls
    readonly property bool modeIsStartTls: client.securityMode === SmtpClient.SecurityStartTls

    function readPassword() { return client.password }
}
