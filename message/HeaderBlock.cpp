// The header block sent on reply 354: Date, X-Mailer, X-Sender, the receipt request, the
// priority, the host's extra lines, To, From, Subject and Cc, in one send.
// Single-line values have their line breaks flattened so they cannot add header lines.
#include <algorithm>

#include "control/SmtpControl.h"
#include "message/LongDate.h"
#include "message/MessageData.h"
#include "message/StandardHeaders.h"
#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The copy recipients as an RFC 5322 address list: the entries between ";" trimmed, empty
// ones dropped, joined by ", ".
std::string AddressList(std::string_view recipients) {
    std::string list;
    for (std::size_t start = 0; start <= recipients.size();) {
        const auto end = std::min(recipients.find(';', start), recipients.size());
        const std::string entry = Trim(recipients.substr(start, end - start));
        if (!entry.empty()) list += (list.empty() ? "" : ", ") + entry;
        start = end + 1;
    }
    return list;
}

// The host's extra header lines with CR LF ends; empty and blank-only lines are dropped,
// since an empty line would end the header section early.
std::string ExtraHeaderLines(std::string_view extra) {
    const std::string text = CrLfLineEnds(extra);
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find("\r\n", start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (line.find_first_not_of(" \t") != std::string_view::npos) lines += std::string(line) + "\r\n";
        start = end + 2;
    }
    return lines;
}

}  // namespace

// The sender's domain, or this computer's name, for the Message-ID.
std::string SmtpControl::MessageIdDomain() {
    const std::string from = Trim(settings_.messageFrom);
    if (const auto at = from.rfind('@'); at != std::string::npos && IsValidHostName(from.substr(at + 1)))
        return from.substr(at + 1);
    const std::string name = GetLocalHostName(host_);
    return IsValidHostName(name) ? name : "localhost";
}

void SmtpControl::SendHeaderBlock() {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    const LocalDateTime date = host_.Now();
    const LocalDateTime time = host_.Now();

    // The standard form: the RFC 5322 date and a Message-ID; RFC 2047 words below.
    const auto word = [&](const std::string& text) { return settings_.standardHeaders ? EncodedWords(text) : text; };
    std::string block = settings_.standardHeaders
                            ? "Date: " + Rfc5322Date(date) + crlf + "Message-ID: " +
                                  MessageId(host_.Seed(), date, MessageIdDomain()) + crlf
                            : "Date: " + LongDate(date) + " " + TimeOfDay(time) + crlf;
    if (IsBlank(settings_.mailerName))
        block += "X-Mailer: " + std::string(kProductTitle) + " v" + std::string(kProductVersion) + crlf;
    else
        block += "X-Mailer: " + SingleLine(settings_.mailerName) + " v" + SingleLine(settings_.mailerVersion) + crlf;
    block += "X-Sender: " + SingleLine(settings_.messageFrom) + crlf;
    if (settings_.returnReceipt) block += "Disposition-Notification-To: " + SingleLine(settings_.returnAddress) + crlf;
    if (!settings_.priorityText.empty()) block += "X-Priority: " + settings_.priorityText + crlf;
    block += ExtraHeaderLines(settings_.extraHeaders);
    block += "To: " + SingleLine(settings_.headerTo) + crlf;
    if (const std::string name = Trim(SingleLine(settings_.senderName)); name.empty())
        block += "From: " + SingleLine(settings_.returnAddress) + crlf;
    else
        block += "From: " + word(name) + " <" + SingleLine(settings_.returnAddress) + ">" + crlf;
    block += "Subject: " + word(SingleLine(settings_.messageSubject)) + crlf;
    if (const std::string cc = AddressList(SingleLine(settings_.carbonCopies)); !cc.empty()) block += "Cc: " + cc + crlf;
    SendMessageData(block);
}

}  // namespace tolvane
