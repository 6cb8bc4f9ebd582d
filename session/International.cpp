// Addresses outside ASCII (RFC 6531). When the server offered SMTPUTF8 they go as UTF-8,
// MAIL FROM declares SMTPUTF8 and the headers are written in UTF-8 (RFC 6532). Otherwise
// a domain outside ASCII goes as its A-label, in the envelope and in the headers, as the
// host converts it (the control itself knows no IDNA tables); a local part outside ASCII
// cannot be sent at all, and the transaction fails before MAIL FROM.
#include "control/SmtpControl.h"
#include "message/Addresses.h"
#include "message/HeaderField.h"
#include "modules/Text.h"
#include "session/Capabilities.h"

namespace tolvane {

// The address for MAIL FROM or RCPT TO: its wire form, else as given (a forward path from a
// 551 reply is not checked beforehand). The envelope copy of MessageTo announces its first
// entry; the recipient list holds the others.
std::string SmtpControl::EnvelopeAddress(const std::string& address) {
    const std::string first = FirstAddress(address);
    return WireAddress(first, connection_.smtputf8, host_).value_or(first);
}

// The first address of the envelope or the headers that cannot be sent, if any.
std::optional<std::string> SmtpControl::UnsendableAddress() {
    std::vector<std::string> addresses = {settings_.messageFrom, settings_.returnAddress,
                                          FirstAddress(settings_.envelopeTo)};
    addresses.insert(addresses.end(), send_.Recipients().begin(), send_.Recipients().end());
    for (auto& address : EntryAddresses(settings_.replyTo)) addresses.push_back(std::move(address));
    for (const auto& address : addresses)
        if (!IsBlank(address) && !WireAddress(address, connection_.smtputf8, host_)) return Trim(address);
    return std::nullopt;
}

// Whether this transaction uses SMTPUTF8; false and the failure raised when an address
// cannot be sent.
bool SmtpControl::PrepareAddresses() {
    connection_.smtputf8 = settings_.InternationalAddresses() && OffersExtension(connection_.capabilities, "SMTPUTF8");
    const auto unsendable = UnsendableAddress();
    if (!unsendable) return true;
    const std::string text(catalogue::kAsciiOnly);
    EndTransaction(catalogue::kAsciiOnlyNumber, text, text + ": " + *unsendable, Ending::Quit);
    return false;
}

}  // namespace tolvane
