// The header block sent on reply 354: Date, X-Mailer, X-Sender, the receipt request, the
// priority, the host's extra lines, To, From, Subject and Cc, in one send.
// Single-line values have their line breaks flattened so they cannot add header lines.
#include "control/Smtp.h"
#include "message/LongDate.h"
#include "message/MessageData.h"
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

}  // namespace

void Smtp::SendHeaderBlock() {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    const LocalDateTime date = host_.Now();
    const LocalDateTime time = host_.Now();

    std::string block = "Date: " + LongDate(date) + " " + TimeOfDay(time) + crlf;
    if (IsBlank(mailerName_))
        block += "X-Mailer: " + std::string(kProductTitle) + " v" + std::string(kProductVersion) + crlf;
    else
        block += "X-Mailer: " + SingleLine(mailerName_) + " v" + SingleLine(mailerVersion_) + crlf;
    block += "X-Sender: " + SingleLine(messageFrom_) + crlf;
    if (returnReceipt_) block += "Disposition-Notification-To: " + SingleLine(returnAddress_) + crlf;
    if (!priorityText_.empty()) block += "X-Priority: " + priorityText_ + crlf;
    if (!IsBlank(extraHeaders_)) {
        const std::string extra = CrLfLineEnds(extraHeaders_);
        block += extra;
        if (!extra.ends_with(crlf)) block += crlf;
    }
    block += "To: " + SingleLine(headerTo_) + crlf;
    if (IsBlank(senderName_))
        block += "From: " + SingleLine(returnAddress_) + crlf;
    else
        block += "From: " + SingleLine(Trim(senderName_)) + " <" + SingleLine(returnAddress_) + ">" + crlf;
    block += "Subject: " + SingleLine(messageSubject_) + crlf;
    if (const std::string cc = AddressList(SingleLine(carbonCopies_)); !cc.empty()) block += "Cc: " + cc + crlf;
    SendMessageData(block);
}

}  // namespace tolvane
