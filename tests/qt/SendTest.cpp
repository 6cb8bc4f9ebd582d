// The widget sends a message with an attachment to aiosmtpd on 127.0.0.1 inside the Qt
// event loop; its signals must say exactly what the Asio runtime's events say for the same
// send (both transcripts through EventLog, the widget's texts turned back into bytes), and
// the stored message must parse and decode with Python's email package.
//
// Only events are compared: the Date header and the boundaries differ per run, but no
// event shows them. The server's replies are fixed (tests/qt/mail_server.py), and both
// sends go to the same server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Smtp.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "MailServer.h"
#include "RunUntil.h"
#include "component/TextBytes.h"
#include "runtime/EventLog.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using widgets::ToBytes;

struct Message {
    std::string subject = "Quarterly figures";
    std::string text = "Plain text\r\nsecond line";
    std::string html = "<p>HTML <b>text</b></p>";
    std::string cc = "cc1@example.org; cc2@example.org";
    std::string attachment;  // path
};

// One line per event; done with the request's outcome.
struct Transcript {
    std::vector<std::string> lines;
    bool done = false;
    EventLog log{[this](const std::string& line) {
        lines.push_back(line);
        if (line.starts_with("Outcome ")) done = true;
    }};
};

template <class Control, class Text>
void Configure(Control& smtp, int port, const Message& m, Text text) {
    smtp.ServerName(text("127.0.0.1"));
    smtp.ServerPort(port);
    smtp.MessageFrom(text("sender@example.org"));
    smtp.SenderName(text("Sender Name"));
    smtp.MessageTo(text("rcpt@example.org"));
    smtp.CarbonCopies(text(m.cc));
    smtp.MessageSubject(text(m.subject));
    smtp.MessageText(text(m.text));
    smtp.MessageStyledText(text(m.html));
}

std::vector<std::string> SendWithAsio(int port, const Message& m) {
    Transcript t;
    asio::io_context io;
    AsioHost host(io);
    Smtp smtp(t.log, host, std::make_unique<AsioSocket>(host));
    Configure(smtp, port, m, [](const std::string& s) { return s; });
    smtp.AttachFiles(TextArray::FromIndex1({m.attachment}));
    smtp.SendMessageWithFiles();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!t.done && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
    return t.lines;
}

std::vector<std::string> SendWithWidget(int port, const Message& m) {
    Transcript t;
    widgets::Smtp smtp;
    QObject::connect(&smtp, &widgets::Smtp::DataReturn, [&](const QString& s) { t.log.DataReturn(ToBytes(s)); });
    QObject::connect(&smtp, &widgets::Smtp::PercentageSent, [&](qint32 n) { t.log.PercentageSent(n); });
    QObject::connect(&smtp, &widgets::Smtp::Status, [&](qint32 n, const QString& s) { t.log.Status(n, ToBytes(s)); });
    QObject::connect(&smtp, &widgets::Smtp::LastError,
                     [&](qint32 n, const QString& s) { t.log.LastError(n, ToBytes(s)); });
    QObject::connect(&smtp, &widgets::Smtp::SendComplete, [&](bool ok) { t.log.SendComplete(ok); });
    QObject::connect(&smtp, &widgets::Smtp::SocketState, [&](qint16 s) { t.log.SocketState(s); });
    QObject::connect(&smtp, &widgets::Smtp::ControlState, [&](qint16 s) { t.log.ControlState(s); });
    QObject::connect(&smtp, &widgets::Smtp::Outcome,
                     [&](qint32 kind, qint32 n, const QString& s) { t.log.Outcome(kind, n, ToBytes(s)); });
    Configure(smtp, port, m, [](const std::string& s) { return widgets::FromBytes(s); });
    EXPECT_TRUE(smtp.AttachFiles({QString::fromStdString(m.attachment)}));
    smtp.SendMessageWithFiles();
    RunUntil([&] { return t.done; }, 20s);
    return t.lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The events without what the kernel's pace decides rather than the dialogue: the socket
// states that send progress raises (a socket state in front of a reply stays), and the
// "connecting" status, which comes before or after the connection is made depending on
// whether the connect completes inside the send request's own yield.
std::vector<std::string> WithoutTiming(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool beforeReply = i + 1 < lines.size() && lines[i + 1].starts_with("DataReturn ");
        if (lines[i].starts_with("SocketState 7") && !beforeReply) continue;
        if (lines[i].starts_with("Status 12 ")) continue;
        kept.push_back(lines[i]);
    }
    return kept;
}

class WidgetSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Port()) << "mail_server.py did not start";
        ASSERT_TRUE(dir_.isValid());
        // Every byte value, so the decoded attachment shows any encoding slip.
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i) bytes.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
        path_ = dir_.filePath("figures.bin");
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        message_.attachment = path_.toStdString();
    }

    // A widget addressed to the test's server, from and to fixed addresses.
    void Address(widgets::Smtp& smtp) const {
        smtp.ServerName("127.0.0.1");
        smtp.ServerPort(*server_.Port());
        smtp.MessageFrom("sender@example.org");
        smtp.MessageTo("rcpt@example.org");
    }

    // The path of a file holding `bytes` under `name`, for the stored part to be checked against.
    QString ExpectedFile(const QString& name, const QByteArray& bytes) const {
        const QString path = dir_.filePath(name);
        QFile copy(path);
        if (copy.open(QIODevice::WriteOnly)) copy.write(bytes);
        return path;
    }

    QString CheckStored(int n) const {
        const auto path = server_.Message(n);
        if (!path) return QStringLiteral("message %1 was not stored").arg(n);
        return MailServer::Check(*path, {"--subject", QString::fromStdString(message_.subject), "--text",
                                         QString::fromStdString(message_.text), "--html",
                                         QString::fromStdString(message_.html), "--attachment", path_});
    }

    MailServer server_;
    QTemporaryDir dir_;
    QString path_;
    Message message_;
};

TEST_F(WidgetSend, SignalsMatchTheAsioRuntimeAndTheMessageDecodes) {
    const auto asio = SendWithAsio(*server_.Port(), message_);
    const auto qt = SendWithWidget(*server_.Port(), message_);

    ASSERT_FALSE(asio.empty());
    EXPECT_EQ(asio.front(), "ControlState 0");
    EXPECT_NE(std::find(asio.begin(), asio.end(), "SendComplete True"), asio.end()) << Joined(asio);
    EXPECT_EQ(Joined(WithoutTiming(qt)), Joined(WithoutTiming(asio)));
    const auto connecting = [](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Status 12 "); });
    };
    EXPECT_EQ(connecting(qt), 1);
    EXPECT_EQ(connecting(asio), 1);

    EXPECT_EQ(CheckStored(1), QString()) << "the Asio runtime's message";
    EXPECT_EQ(CheckStored(2), QString()) << "the widget's message";
}

// Text outside Latin-1, in the subject, the sender's name and the text (the charset left at
// its default), reads back exactly with Python's email package.
TEST_F(WidgetSend, TextOutsideLatin1ArrivesExactly) {
    const QString words =
        QStringLiteral("Gr\u00FC\u00DFe \u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442 \u65E5\u672C\u8A9E");
    for (const bool standard : {false, true}) {
        SCOPED_TRACE(standard ? "StandardHeaders" : "default headers");
        widgets::Smtp smtp;
        QSignalSpy finished(&smtp, &widgets::Smtp::finished);
        Address(smtp);
        smtp.SenderName(words);
        smtp.MessageSubject(words);
        smtp.MessageText(words + "\r\n" + words);
        smtp.StandardHeaders(standard);
        smtp.SendMessage();
        ASSERT_TRUE(RunUntil([&] { return !finished.isEmpty(); }, 20s));
        EXPECT_EQ(finished.first().at(0).toInt(), OutcomeAccepted) << finished.first().at(2).toString().toStdString();
        const auto path = server_.Message(standard ? 2 : 1);
        ASSERT_TRUE(path);
        EXPECT_EQ(MailServer::Check(*path, {"--subject", words, "--sender-name", words, "--text", words + "\n" + words})
                      .toStdString(),
                  "");
    }
}

// Attachments from memory and from devices: a QByteArray, a QBuffer with its size, and a
// process's output (sequential, size unknown, read as it comes on the control's yields)
// arrive byte for byte under their names.
TEST_F(WidgetSend, DataAndDevicesArriveExactly) {
    QFile original(path_);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    QStringList expected;
    for (const QString name : {"memory.bin", "buffer.bin", "process.bin"}) expected << ExpectedFile(name, bytes);
    widgets::Smtp smtp;
    QSignalSpy finished(&smtp, &widgets::Smtp::finished);
    Address(smtp);
    smtp.MessageSubject("Devices");
    smtp.MessageText("See the parts");
    QBuffer buffer;
    buffer.setData(bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QProcess process;
    process.start("cat", {path_});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_TRUE(smtp.AttachData("memory.bin", bytes));
    EXPECT_TRUE(smtp.AttachDevice("buffer.bin", &buffer, bytes.size()));
    EXPECT_TRUE(smtp.AttachDevice("process.bin", &process));
    smtp.SendMessage();
    ASSERT_TRUE(RunUntil([&] { return !finished.isEmpty(); }, 20s));
    EXPECT_EQ(finished.first().at(0).toInt(), OutcomeAccepted) << finished.first().at(2).toString().toStdString();
    process.waitForFinished();
    const auto path = server_.Message(1);
    ASSERT_TRUE(path);
    QStringList arguments{"--subject", "Devices", "--text", "See the parts"};
    for (const QString& file : expected) arguments << "--attachment" << file;
    EXPECT_EQ(MailServer::Check(*path, arguments).toStdString(), "");
}

// An inline part from a QByteArray and an invitation from a QString: the HTML's related part
// and the attached .ics arrive byte for byte, in that order.
TEST_F(WidgetSend, InlinePartAndCalendarArriveExactly) {
    const QByteArray logo("\x89PNG\r\n\x1a\n\0\xff", 10);
    const QString invite = QStringLiteral("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n");
    const QStringList expected{ExpectedFile("logo.png", logo), ExpectedFile("invite.ics", invite.toUtf8())};
    widgets::Smtp smtp;
    QSignalSpy finished(&smtp, &widgets::Smtp::finished);
    Address(smtp);
    smtp.MessageSubject("Inline");
    smtp.MessageText("Plain");
    smtp.MessageStyledText("<img src=\"cid:logo@example.org\">");
    EXPECT_TRUE(smtp.AddInline("logo.png", logo, "logo@example.org"));
    EXPECT_TRUE(smtp.AddCalendar(invite));
    EXPECT_FALSE(smtp.AddInline("bad.png", logo, "no id"));
    smtp.SendMessage();  // refused for the bad Content-ID, before connecting
    ASSERT_TRUE(RunUntil([&] { return !finished.isEmpty(); }, 20s));
    EXPECT_EQ(finished.takeFirst().at(1).toInt(), catalogue::kContentIdInvalidNumber);
    EXPECT_TRUE(smtp.AddInline("logo.png", logo, "logo@example.org"));
    EXPECT_TRUE(smtp.AddCalendar(invite));
    smtp.SendMessage();
    ASSERT_TRUE(RunUntil([&] { return !finished.isEmpty(); }, 20s));
    EXPECT_EQ(finished.first().at(0).toInt(), OutcomeAccepted) << finished.first().at(2).toString().toStdString();
    const auto path = server_.Message(1);
    ASSERT_TRUE(path);
    QStringList arguments{"--subject", "Inline", "--text", "Plain", "--html", "<img src=\"cid:logo@example.org\">"};
    for (const QString& file : expected) arguments << "--attachment" << file;
    EXPECT_EQ(MailServer::Check(*path, arguments).toStdString(), "");
}

// The change signals follow the events: each fires when its value differs from the one
// before, and only then; finished comes once, with the outcome.
TEST_F(WidgetSend, ChangeSignalsFireOnlyOnChange) {
    QByteArray bytes(3 * 1024 * 1024, 'x');
    const QString big = dir_.filePath("big.bin");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    widgets::Smtp smtp;
    std::vector<int> control, controlChanged, socket, socketChanged, percent, progress;
    std::vector<QList<QVariant>> outcomes, finished;
    QObject::connect(&smtp, &widgets::Smtp::ControlState, [&](qint16 v) { control.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::controlStateChanged, [&](int v) { controlChanged.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::SocketState, [&](qint16 v) { socket.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::socketStateChanged, [&](int v) { socketChanged.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::PercentageSent, [&](qint32 v) { percent.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::progress, [&](int v) { progress.push_back(v); });
    QObject::connect(&smtp, &widgets::Smtp::Outcome, [&](qint32 k, qint32 n, const QString& t) {
        outcomes.push_back({k, n, t});
    });
    QObject::connect(&smtp, &widgets::Smtp::finished, [&](int k, int n, const QString& t) {
        finished.push_back({k, n, t});
    });
    Configure(smtp, *server_.Port(), message_, [](const std::string& s) { return widgets::FromBytes(s); });
    ASSERT_TRUE(smtp.AttachFiles({big}));
    smtp.SendMessageWithFiles();
    ASSERT_TRUE(RunUntil([&] { return !finished.empty(); }, 30s));

    // The changes of a sequence, starting from the value the widget starts with; progress
    // takes only the rises, so the control's return to 0 at the end never shows.
    const auto changes = [](const std::vector<int>& events, int start, bool risesOnly) {
        std::vector<int> kept;
        for (int v : events) {
            const int last = kept.empty() ? start : kept.back();
            if (risesOnly ? v > last : v != last) kept.push_back(v);
        }
        return kept;
    };
    EXPECT_EQ(controlChanged, changes(control, ControlOffline, false));
    EXPECT_EQ(socketChanged, changes(socket, sckClosed, false));
    EXPECT_EQ(progress, changes(percent, 0, true));
    EXPECT_GT(control.size(), controlChanged.size() * 10) << "a 3 MB attachment raises its state per line";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100) << "a bar set from progress is full when finished comes";
    EXPECT_LE(progress.size(), 100u) << "each percent once";
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished, outcomes);
    EXPECT_EQ(finished.front().at(0).toInt(), OutcomeAccepted);

    progress.clear();
    finished.clear();
    smtp.SendMessage();
    ASSERT_TRUE(RunUntil([&] { return !finished.empty(); }, 30s));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0) << "the next send starts again from 0";
    EXPECT_EQ(progress.back(), 100);
}

// KeepConnection in the Qt runtime: the second message goes over the first's connection
// (one connect), and the idle time (the Qt host's timer) ends it with QUIT.
TEST_F(WidgetSend, KeptConnectionCarriesTwoMessagesAndTheIdleTimeQuits) {
    widgets::Smtp smtp;
    std::vector<int> outcomes;
    std::vector<QString> statuses;
    QObject::connect(&smtp, &widgets::Smtp::Outcome,
                     [&](qint32 kind, qint32, const QString&) { outcomes.push_back(kind); });
    QObject::connect(&smtp, &widgets::Smtp::Status,
                     [&](qint32 n, const QString& s) { statuses.push_back(QString::number(n) + " " + s); });
    Configure(smtp, *server_.Port(), message_, [](const std::string& s) { return widgets::FromBytes(s); });
    smtp.KeepConnection(1);
    for (std::size_t sent = 1; sent <= 2; ++sent) {
        smtp.SendMessage();
        ASSERT_TRUE(RunUntil([&] { return outcomes.size() == sent; }, 20s));
        EXPECT_EQ(outcomes.back(), OutcomeAccepted);
        EXPECT_EQ(smtp.WinsockState(), sckConnected) << "kept after message " << sent;
    }
    ASSERT_TRUE(RunUntil([&] { return smtp.WinsockState() == sckClosed; }, 10s)) << "the idle time quits";
    const auto count = [&](const QString& prefix) {
        return std::count_if(statuses.begin(), statuses.end(), [&](const QString& s) { return s.startsWith(prefix); });
    };
    EXPECT_EQ(count("1 "), 1) << "one connection";
    EXPECT_EQ(count("7 "), 2) << "two messages";
    EXPECT_EQ(count("0 SMTP session closed"), 1);
    EXPECT_EQ(outcomes.size(), 2u) << "the idle close raises no outcome";
    ASSERT_TRUE(server_.Message(2));
}

}  // namespace
}  // namespace tolvane::testing
