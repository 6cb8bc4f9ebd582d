#include "cli/SendSession.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <tolvane/smtp/SendAndWait.h>
#include <tolvane/smtp/Smtp.h>
#include "cli/Output.h"
#include "cli/PersonView.h"
#include "cli/TlsHint.h"
#include "modules/FileName.h"
#include "runtime/EventLog.h"

namespace tolvane::cli {
namespace {

constexpr auto kGracePeriod = std::chrono::seconds(3);

void Configure(Smtp& smtp, const Options& o) {
    smtp.ServerName(o.server);
    smtp.ServerPort(o.Port());
    smtp.MessageFrom(o.from);
    smtp.ReturnAddress(o.returnAddress);
    smtp.SenderName(o.senderName);
    smtp.MessageTo(o.to);
    smtp.CarbonCopies(o.cc);
    smtp.BlindCarbonCopies(o.bcc);
    smtp.ReplyTo(o.replyTo);
    smtp.MessageSubject(o.subject);
    if (o.text) smtp.MessageText(*o.text);
    if (o.html) smtp.MessageStyledText(*o.html);
    smtp.TextContentType(o.textType);
    smtp.TextCharSet(o.textCharset);
    smtp.StyledTextContentType(o.htmlType);
    smtp.StyledTextCharSet(o.htmlCharset);
    if (o.priority) smtp.MessagePriority(*o.priority);
    smtp.ReturnReceipt(o.receipt);
    smtp.EncodeType(o.uuencode ? 1 : 0);
    smtp.MailerName(o.mailerName);
    smtp.MailerVersion(o.mailerVersion);
    std::string headers;
    for (const auto& line : o.headers) headers += (headers.empty() ? "" : "\r\n") + line;
    smtp.ExtraHeaders(headers);
    smtp.SecurityMode(o.tls ? SecurityImplicitTls : o.starttls ? SecurityStartTls : SecurityNone);
    smtp.UserName(o.user);
    smtp.Password(o.password ? o.password->Text() : std::string());
    smtp.AccessToken(o.token ? o.token->Text() : std::string());
    smtp.CertificateAuthority(o.cafile);
    smtp.SkipCertificateCheck(o.insecure);
    smtp.AuthWithoutTls(o.authWithoutTls);
    if (o.replyTimeoutSeconds)
        smtp.ReplyTimeout(*o.replyTimeoutSeconds);
    else
        smtp.ConnectTimeout(o.ConnectTimeout());
    smtp.StandardHeaders(o.standardHeaders);
    smtp.ExtendedHello(o.ehlo);
    smtp.AllowPartialDelivery(o.allowPartial);
    smtp.DsnNotify(o.notify);
    smtp.DsnReturn(o.ret);
    smtp.DsnEnvelopeId(o.envid);
    smtp.RequireTls(o.requireTls);
    smtp.LocalHostName(o.helo);
    smtp.ListUnsubscribe(o.listUnsubscribe);
    smtp.DkimDomain(o.dkimDomain);
    smtp.DkimSelector(o.dkimSelector);
    smtp.DkimKey(o.dkimKey ? o.dkimKey->Text() : std::string());
    smtp.DkimAlgorithm(o.dkimAlgorithm);
    smtp.DkimHeaders(o.dkimHeaders);
    smtp.DkimCanonicalization(o.dkimCanonicalization);
    if (!o.eachTo.empty()) smtp.KeepConnection(o.KeepSeconds());
}

// Standard input as an attachment, read as the part is sent: a regular file with its size,
// a pipe or a terminal without one (the message then declares no SIZE). While nothing has
// come, the reader waits a little and lets the loop run (timers, the --timeout).
void AttachStandardInput(Smtp& smtp, const std::string& name) {
    struct stat info {};
    const bool regular = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
    const std::int64_t size = regular ? static_cast<std::int64_t>(info.st_size - lseek(STDIN_FILENO, 0, SEEK_CUR)) : -1;
    smtp.AttachReader(
        name,
        [](std::span<unsigned char> room) -> std::int64_t {
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (poll(&ready, 1, 20) == 0) return kReaderPending;
            ssize_t got;
            do got = read(STDIN_FILENO, room.data(), room.size());
            while (got < 0 && errno == EINTR);
            return got;
        },
        size);
}

void AddParts(Smtp& smtp, const Options& o) {
    if (o.stdinAttachment) AttachStandardInput(smtp, *o.stdinAttachment);
    for (const auto& path : o.inlines) smtp.AddInline(path, FileNameFromPath(path));
    if (o.calendar) smtp.AddCalendarFile(*o.calendar);
}

void Send(Smtp& smtp, const Options& o) {
    AddParts(smtp, o);
    if (o.attachments.empty()) return smtp.SendMessage();
    smtp.AttachFiles(TextArray::FromIndex1(o.attachments));
    smtp.SendMessageWithFiles();
}

// "error N: text", as the outcome line has it.
std::string Reason(const SendResult& result) {
    return PrintableLine(result.firstError.empty() ? "error " + std::to_string(result.number) + ": " + result.text
                                                   : result.firstError);
}

ExitStatus StatusOf(const SendResult& result) {
    if (result.Accepted()) return kAccepted;
    if (result.AcceptedPartly()) return kAcceptedPartly;
    return result.timedOut ? kTimedOut : kNotAccepted;
}

// The worst of a series: a timeout before a refusal before a message some recipients missed.
ExitStatus Worse(ExitStatus a, ExitStatus b) {
    const auto rank = [](ExitStatus s) {
        return s == kTimedOut ? 3 : s == kNotAccepted ? 2 : s == kAcceptedPartly ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

ExitStatus RunSendSession(const Options& options) {
    bool barShown = false;
    const auto print = [&](const std::string& text) {
        if (barShown) PrintError("\r\x1b[K");
        barShown = false;
        PrintLine(text);
    };
    const auto bar = [&](int percent) {
        const int filled = percent * 30 / 100;
        char text[48];
        std::snprintf(text, sizeof text, "\r  [%s%s] %3d%%", std::string(filled, '#').c_str(),
                      std::string(30 - filled, ' ').c_str(), percent);
        PrintError(text);
        barShown = true;
    };
    PersonView person(print, isatty(STDERR_FILENO) ? std::function<void(int)>(bar) : nullptr);
    EventLog eventLines(PrintLine);

    SendOptions send;
    send.timeout = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(options.timeoutSeconds));
    send.grace = kGracePeriod;
    send.events = options.events ? static_cast<SmtpEvents*>(&eventLines) : &person;
    send.retries = options.retries;
    send.retryWait =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(options.retryWaitSeconds));
    send.spacing = options.spacing;
    // With --events standard output carries the events alone, so the line goes to standard error.
    send.retrying = [&](int attempt, std::chrono::milliseconds wait, const SendResult& failed) {
        char head[96];
        std::snprintf(head, sizeof head, "retrying in %.1f s (attempt %d of %d): ", wait.count() / 1000.0, attempt,
                      options.retries + 1);
        const std::string line = head + Reason(failed);
        if (options.events)
            PrintError(line + "\n");
        else
            print(line);
        FlushLines();
    };
    const auto outcomeLine = [&](const std::string& message, const SendResult& result) {
        if (options.events) return FlushLines();
        const std::string server = person.Server().empty() ? options.server : person.Server();
        if (result.Accepted()) {
            print(message + " accepted by " + server + ".");
        } else if (result.AcceptedPartly()) {
            print(message + " accepted by " + server + " for all recipients but " +
                  std::to_string(result.refused.size()) + ":");
            for (const auto& [address, reply] : result.refused)
                print("  " + Printable(address) + ": " + PrintableLine(reply));
        } else if (result.timedOut) {
            print(message + " not sent: no outcome within the timeout; the send was cancelled.");
        } else {
            print(message + " not sent" + (result.firstError.empty() ? std::string(".") : ": " + Reason(result)));
        }
        if (const auto hint = TlsHint(result.number, result.text)) print(*hint);
        FlushLines();
    };

    if (options.eachTo.empty()) {
        const SendResult result = SendAndWait(
            [&](Smtp& smtp) {
                Configure(smtp, options);
                Send(smtp, options);
            },
            send);
        outcomeLine("Message", result);
        return StatusOf(result);
    }
    ExitStatus status = kAccepted;
    send.count = options.eachTo.size();
    // Each message is made while the one before it is under way, so that over PIPELINING its
    // commands follow that message's end of data (requests with files are not made ahead).
    send.ahead = options.attachments.empty() && !options.stdinAttachment;
    SendEachAndWait(
        // Every request sets every setting again: a send rewrites a few of them (the priority's
        // header text, the envelope recipient), and a retry must be the request it repeats.
        [&](Smtp& smtp, std::size_t index) {
            Configure(smtp, options);
            smtp.MessageTo(options.eachTo[index]);
            Send(smtp, options);
        },
        [&](std::size_t index, const SendResult& result) {
            outcomeLine("Message to " + Printable(options.eachTo[index]), result);
            status = Worse(status, StatusOf(result));
        },
        send);
    return status;
}

}  // namespace tolvane::cli
