#pragma once
// The control's stored settings: what the setters store, as they store it. A send request
// and the composition rewrite a few of them as the control always has (the priority text,
// the sender and return address filled from each other, "No Subject", the envelope copy of
// MessageTo, the content defaults); nothing else writes here.
#include <cstdint>
#include <string>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Socket.h>
#include <tolvane/smtp/Variant.h>
#include "modules/Secret.h"
#include "modules/ServerList.h"

namespace tolvane {

struct Settings {
    std::string textContentType, styledTextContentType;  // trimmed, never blank once set
    std::string textCharSet, styledTextCharSet;          // trimmed, never blank once set
    std::string extraHeaders;
    std::string priorityText;  // "" or "1" to "4"; the header text during a send
    bool returnReceipt = false;
    bool encodeFlag = false;  // attachments x-uuencoded
    std::string mailerName, mailerVersion;
    std::string carbonCopies, blindCarbonCopies;
    Variant messageText, messageStyledText;
    std::string messageSubject, senderName, messageFrom, returnAddress;
    std::string replyTo;          // ";"-separated, for the Reply-To line only
    std::string listUnsubscribe;  // the URIs, separated by commas, each without its angle brackets
    std::string dkimDomain, dkimSelector;
    Secret dkimKey;  // a PEM text or a path; never shown in an event
    std::string dkimAlgorithm = "rsa-sha256";
    std::string dkimHeaders;                               // lower-case names joined by ":"; empty: the default list
    std::string dkimCanonicalization = "relaxed/relaxed";  // header/body
    std::string headerTo;                                  // MessageTo, for the To line
    std::string envelopeTo;                                // MessageTo, then each RCPT TO address in turn
    std::string serverName;                                // as stored: one server or a list (modules/ServerList.h)
    std::string localHostName;  // the HELO/EHLO name the host chose; empty: found by the control
    std::int32_t serverPort = 0;
    std::int32_t securityMode = SecurityNone;
    std::string userName;
    Secret password;     // never shown in an event
    Secret accessToken;  // OAuth 2.0 bearer token; never shown in an event
    TlsOptions tls;      // the CA path trimmed; the host name is the server connected to
    bool authWithoutTls = false;
    // Seconds each wait for the server may take (RFC 5321, 4.5.3.2); 0 waits for ever.
    std::int32_t connectTimeout = 300, commandTimeout = 300, dataTimeout = 120, dataBlockTimeout = 180,
                 endOfDataTimeout = 600;
    bool standardHeaders = false;
    bool extendedHello = false;       // EHLO without TLS or AUTH
    std::int32_t keepConnection = 0;  // seconds an idle connection is kept; 0: QUIT after each message
    bool allowPartialDelivery = false;
    std::string dsnNotify, dsnReturn, dsnEnvelopeId;  // as the rules took them; empty: not asked for
    bool requireTls = false;

    // EHLO instead of HELO: asked for, a security mode or a user name is set, an address
    // is outside ASCII, or a delivery status notification or REQUIRETLS is asked for.
    bool Extended() const;
    // A DSN parameter is set.
    bool AsksForDsn() const;
    // What a connection to `server` is made for: a kept one serves a request with the same purpose.
    std::string ConnectionPurpose(const ServerEntry& server) const;
    // TLS or AUTH is asked for: the EHLO dialogue is required, not only wanted.
    bool Secured() const;
    // An address of the envelope or the headers holds text outside ASCII: only the EHLO
    // dialogue can carry it (SMTPUTF8, or A-labels for a domain).
    bool InternationalAddresses() const;
    // DkimDomain, DkimSelector and DkimKey are all set: the message is signed.
    bool Signs() const;
};

}  // namespace tolvane
