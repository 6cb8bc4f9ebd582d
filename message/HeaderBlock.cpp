// The header block: Date, X-Mailer, X-Sender, the receipt request, the
// priority, the host's extra lines, To, From, Reply-To, Subject, Cc and List-Unsubscribe. Every field goes
// through message/HeaderField: folded, display names as phrases, non-ASCII text as encoded
// words (UTF-8 as it is, when the server took SMTPUTF8). Addresses are written as the
// envelope carries them (a domain outside ASCII as its A-label, without SMTPUTF8). Single-
// line values have their line breaks flattened so they cannot add lines.
#include "message/HeaderBlock.h"

#include <vector>

#include <tolvane/smtp/Catalogue.h>
#include "message/Addresses.h"
#include "message/ExtraHeaders.h"
#include "message/HeaderField.h"
#include "message/StandardHeaders.h"
#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The mailboxes of a ";"-separated list, each entry's address as the envelope carries it;
// an entry that cannot be taken apart (the host changed the list after the checks) as it
// stands.
template <class Address>
std::vector<NamedAddress> Mailboxes(std::string_view list, Address wire) {
    std::vector<NamedAddress> mailboxes;
    for (const std::string& entry : ListEntries(SingleLine(list))) {
        const auto named = ParseEntry(entry);
        mailboxes.push_back(named ? NamedAddress{named->name, wire(named->address)} : NamedAddress{"", wire(entry)});
    }
    return mailboxes;
}

// An address field: folded at its blanks (an address holds at most 256 characters).
std::string AddressField(std::string_view name, std::string_view value) {
    const auto folded = FoldedField(name, value);
    return folded ? *folded : std::string(name) + ": " + std::string(value) + "\r\n";
}

// An RFC 5322 address list: each display name as a phrase before its address in angle
// brackets, joined by ", "; a name in encoded words folds the field at 76 characters.
std::string MailboxField(std::string_view field, const std::vector<NamedAddress>& mailboxes, const std::string& charset,
                         bool utf8) {
    std::string value;
    bool words = false;
    for (const auto& [name, address] : mailboxes) {
        if (!value.empty()) value += ", ";
        if (name.empty()) {
            value += address;
            continue;
        }
        value += Phrase(name, charset, utf8, field.size() + 2) + " <" + address + ">";
        words = words || !(IsAscii(name) || utf8);
    }
    return words ? FieldWithWords(field, value) : AddressField(field, value);
}

// The sender's domain, or this computer's name, for the Message-ID.
std::string MessageIdDomain(const Settings& s, Host& host) {
    const std::string from = Trim(s.messageFrom);
    if (const auto at = from.rfind('@'); at != std::string::npos && IsValidHostName(from.substr(at + 1)))
        return from.substr(at + 1);
    const std::string name = GetLocalHostName(host);
    return IsValidHostName(name) ? name : "localhost";
}

// List-Unsubscribe (RFC 2369) with each URI in angle brackets (the setting's rule let none
// through that holds a blank, a control character or an angle bracket), and the one-click
// List-Unsubscribe-Post (RFC 8058) when one of them is https.
std::string ListUnsubscribeFields(const std::string& uris) {
    if (uris.empty()) return {};
    std::string value;
    bool https = false;
    for (const std::string& uri : SplitEntries(uris, ",")) {
        value += (value.empty() ? "<" : ", <") + uri + ">";
        https = https || ToLower(uri).starts_with("https:");
    }
    std::string fields = AddressField("List-Unsubscribe", value);
    if (https) fields += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    return fields;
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
    block += MailboxField("To", Mailboxes(s.headerTo, wire), charset, utf8);
    const NamedAddress sender{Trim(SingleLine(s.senderName)), wire(SingleLine(s.returnAddress))};
    block += MailboxField("From", {sender}, charset, utf8);
    if (const auto replyTo = Mailboxes(s.replyTo, wire); !replyTo.empty())
        block += MailboxField("Reply-To", replyTo, charset, utf8);
    block += TextField("Subject", SingleLine(s.messageSubject), charset, s.standardHeaders, utf8);
    if (const auto cc = Mailboxes(s.carbonCopies, wire); !cc.empty()) block += MailboxField("Cc", cc, charset, utf8);
    block += ListUnsubscribeFields(s.listUnsubscribe);
    return block;
}

}  // namespace tolvane
