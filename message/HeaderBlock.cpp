// The header block: Date, X-Mailer, X-Sender, the receipt request, the
// priority, the host's extra lines, To, From, Subject and Cc. Every field goes
// through message/HeaderField: folded, display names as phrases, non-ASCII text as encoded
// words (UTF-8 as it is, when the server took SMTPUTF8). Addresses are written as the
// envelope carries them (a domain outside ASCII as its A-label, without SMTPUTF8). Single-
// line values have their line breaks flattened so they cannot add lines.
#include "message/HeaderBlock.h"

#include <algorithm>

#include <tolvane/smtp/Catalogue.h>
#include "message/Addresses.h"
#include "message/ExtraHeaders.h"
#include "message/HeaderField.h"
#include "message/StandardHeaders.h"
#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The copy recipients as an RFC 5322 address list: the entries between ";" trimmed, empty
// ones dropped, each as the envelope carries it, joined by ", ".
template <class Address>
std::string AddressList(std::string_view recipients, Address wire) {
    std::string list;
    for (std::size_t start = 0; start <= recipients.size();) {
        const auto end = std::min(recipients.find(';', start), recipients.size());
        const std::string entry = Trim(recipients.substr(start, end - start));
        if (!entry.empty()) list += (list.empty() ? "" : ", ") + wire(entry);
        start = end + 1;
    }
    return list;
}

// An address field: folded at its blanks (an address holds at most 256 characters).
std::string AddressField(std::string_view name, std::string_view value) {
    const auto folded = FoldedField(name, value);
    return folded ? *folded : std::string(name) + ": " + std::string(value) + "\r\n";
}

// The sender's domain, or this computer's name, for the Message-ID.
std::string MessageIdDomain(const Settings& s, Host& host) {
    const std::string from = Trim(s.messageFrom);
    if (const auto at = from.rfind('@'); at != std::string::npos && IsValidHostName(from.substr(at + 1)))
        return from.substr(at + 1);
    const std::string name = GetLocalHostName(host);
    return IsValidHostName(name) ? name : "localhost";
}

}  // namespace

std::string HeaderBlock(const Composition& message, Host& host) {
    using namespace catalogue;
    const Settings& s = message.settings;
    const std::string crlf(kCrLf);
    const std::string& charset = s.textCharSet;
    const LocalDateTime& date = message.moment.now;

    std::string block = "Date: " + Rfc5322Date(date) + crlf;
    if (!CarriesField(s.extraHeaders, "Message-ID"))
        block +=
            "Message-ID: " + MessageId(message.moment.idSeed, message.moment.sequence, date, MessageIdDomain(s, host)) +
            crlf;
    const bool utf8 = message.smtputf8;
    const auto wire = [&](const std::string& address) {  // ASCII goes byte for byte as it is
        return IsAscii(address) || utf8 ? address : WireAddress(address, utf8, host).value_or(address);
    };
    const std::string mailer = IsBlank(s.mailerName) ? std::string(kProductTitle) + " v" + std::string(kProductVersion)
                                                     : SingleLine(s.mailerName) + " v" + SingleLine(s.mailerVersion);
    block += TextField("X-Mailer", mailer, charset, s.standardHeaders, utf8);
    block += AddressField("X-Sender", wire(SingleLine(s.messageFrom)));
    if (s.returnReceipt) block += AddressField("Disposition-Notification-To", wire(SingleLine(s.returnAddress)));
    if (!s.priorityText.empty()) block += "X-Priority: " + s.priorityText + crlf;
    block += ExtraHeaderFields(s.extraHeaders, charset).value_or("");
    block += AddressField("To", wire(SingleLine(s.headerTo)));
    if (const std::string name = Trim(SingleLine(s.senderName)); name.empty()) {
        block += AddressField("From", wire(SingleLine(s.returnAddress)));
    } else {
        const std::string phrase = Phrase(name, charset, utf8);
        const std::string value = phrase + " <" + wire(SingleLine(s.returnAddress)) + ">";
        block += IsAscii(name) || utf8 ? AddressField("From", value) : FieldWithWords("From", value);
    }
    block += TextField("Subject", SingleLine(s.messageSubject), charset, s.standardHeaders, utf8);
    if (const std::string cc = AddressList(SingleLine(s.carbonCopies), wire); !cc.empty())
        block += AddressField("Cc", cc);
    return block;
}

}  // namespace tolvane
