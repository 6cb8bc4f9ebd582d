// Delivery status notifications (RFC 3461) and REQUIRETLS (RFC 8689): the parameters that
// MAIL FROM and each RCPT TO carry for them. DSN parameters go only to a server that offers
// DSN; asked for but not offered, the message goes without them and a Status line says so.
// REQUIRETLS is all or nothing: without TLS whose certificate was checked, or without the
// server's offer, the request ends before MAIL FROM.
#include "codec/Xtext.h"
#include "control/SmtpControl.h"
#include "message/HeaderField.h"
#include "session/Capabilities.h"

namespace tolvane {

using namespace catalogue;

bool SmtpControl::CarriesRequireTls() {
    if (!settings_.requireTls) return true;
    const bool checkedTls = connection_.secured && settings_.tls.verify;
    if (checkedTls && OffersExtension(connection_.capabilities, "REQUIRETLS")) return true;
    const std::int32_t number = checkedTls ? kRequireTlsNotOfferedNumber : kRequireTlsNeedsTlsNumber;
    const std::string text(checkedTls ? kRequireTlsNotOffered : kRequireTlsNeedsTls);
    EndTransaction(number, text, text, Ending::Quit);
    return false;
}

// After MAIL FROM's own parameters: RET and ENVID when DSN is offered, REQUIRETLS last.
std::string SmtpControl::DeliveryParameters() {
    connection_.dsn = settings_.AsksForDsn() && OffersExtension(connection_.capabilities, "DSN");
    if (settings_.AsksForDsn() && !connection_.dsn) events_.Status(StatusNotOffered, std::string(kDsnNotOffered));
    std::string parameters;
    if (connection_.dsn && !settings_.dsnReturn.empty()) parameters += " RET=" + settings_.dsnReturn;
    if (connection_.dsn && !settings_.dsnEnvelopeId.empty()) parameters += " ENVID=" + Xtext(settings_.dsnEnvelopeId);
    if (settings_.requireTls) parameters += " REQUIRETLS";
    return parameters;
}

// NOTIFY as asked, and the recipient as given (ORCPT), so that a report names the address
// the host used. An address outside ASCII has no rfc822 form: it goes without ORCPT.
std::string SmtpControl::RecipientParameters(const std::string& envelopeAddress) const {
    if (!connection_.dsn) return {};
    std::string parameters;
    if (!settings_.dsnNotify.empty()) parameters += " NOTIFY=" + settings_.dsnNotify;
    if (IsAscii(envelopeAddress)) parameters += " ORCPT=rfc822;" + Xtext(envelopeAddress);
    return parameters;
}

}  // namespace tolvane
