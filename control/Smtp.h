#pragma once
// Smtp: the embeddable, event-driven SMTP mail-sending control.
//
// The host creates it with an event sink, a host adapter and a socket, fills it through
// write-only setters and asks it to send. Nothing is thrown to the host: every failure
// arrives as a LastError event (see Catalogue.h for every number and text). For one
// message from start to end on a loop of its own, see SendAndWait.h.
//
// Threads and lifetimes: a control, its host and its socket belong to one thread, the one
// that runs the host's event loop; call the control only there (it holds no locks), and
// every event arrives there, synchronously, during a call into the control or while the
// loop runs. `events` and `host` are kept by reference: both must outlive the control. An
// event handler may call back into the control, start the next request, or destroy it.
// Controls on different threads, each with its own host and loop, are independent.
#include <cstdint>
#include <memory>
#include <string>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include <tolvane/smtp/SmtpEvents.h>
#include <tolvane/smtp/Socket.h>
#include <tolvane/smtp/TextArray.h>
#include <tolvane/smtp/Variant.h>

namespace tolvane {

class SmtpControl;

class TOLVANE_SMTP_API Smtp {
public:
    // Creating the control raises ControlState(ControlOffline) on `events`.
    Smtp(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket);
    ~Smtp();
    Smtp(const Smtp&) = delete;
    Smtp& operator=(const Smtp&) = delete;

    // Setters, in the order of the control's interface. None fails or raises an event.
    void TextContentType(const std::string& StrType);          // stored trimmed; blank ignored
    void StyledTextContentType(const std::string& StrType);    // stored trimmed; blank ignored
    void TextCharSet(const std::string& StrCharSet);           // stored trimmed; blank ignored
    void StyledTextCharSet(const std::string& StrCharSet);     // stored trimmed; blank ignored
    void ExtraHeaders(const std::string& StrExtraHeaders);     // stored as given; blank ignored
    void MessagePriority(std::int32_t LngPriority);            // <1 none, 1..4 kept, >=5 ignored
    void ReturnReceipt(bool BoolReturn);
    void MailerName(const std::string& StrMailerName);
    void EncodeType(std::int32_t LngType);                     // 1 x-uuencode, else base64
    void CarbonCopies(const std::string& StrRecipients);       // ";"-separated
    void BlindCarbonCopies(const std::string& StrRecipients);  // ";"-separated
    void MailerVersion(const std::string& StrMailerVersion);
    void MessageText(const Variant& VarMessage);
    void MessageStyledText(const Variant& VarMessage);
    void MessageSubject(const std::string& StrSubject);
    void SenderName(const std::string& StrName);
    void MessageFrom(const std::string& StrMailFrom);
    void ReturnAddress(const std::string& StrAddress);
    // Replaces the attachment list with the readable files among elements 1..upper bound.
    bool AttachFiles(const TextArray& StrFiles);
    void MessageTo(const std::string& StrRcptTo);
    void ServerName(const std::string& StrServerName);
    void ServerPort(std::int32_t LngServerPort);
    // The name HELO or EHLO carries: a host name or an address literal ("[192.0.2.1]");
    // other values are ignored, the empty text goes back to the control's own choice.
    void LocalHostName(const std::string& StrName);
    // Securing and authentication; with none of them set the dialogue is plain HELO.
    void SecurityMode(std::int32_t LngMode);                   // SecurityModeConstants; others ignored
    void UserName(const std::string& StrUser);                 // AUTH when not blank
    void Password(const std::string& StrPassword);
    // An OAuth 2.0 bearer token (with UserName): XOAUTH2 or OAUTHBEARER, before PLAIN and LOGIN.
    void AccessToken(const std::string& StrToken);
    void CertificateAuthority(const std::string& StrPath);     // a CA file or folder; blank: the system's
    void SkipCertificateCheck(bool BoolSkip);                  // for tests only
    void AuthWithoutTls(bool BoolAllow);                       // AUTH on a connection without TLS
    void ReplyTimeout(std::int32_t LngSeconds);                // 0 waits forever; negative ignored
    // A Message-ID header, and a subject that only looks like an encoded word sent encoded.
    void StandardHeaders(bool BoolStandard);
    // The EHLO dialogue without TLS or AUTH, to use what the server offers (8BITMIME).
    void ExtendedHello(bool BoolExtended);
    // Keeps the connection open this many seconds after each message, for the next request
    // to the same server with the same settings (no new connection, TLS handshake or AUTH);
    // 0, the default, ends each message with QUIT. Negative values are ignored.
    void KeepConnection(std::int32_t LngSeconds);
    // Sets the cancel flag, closes an open attachment file and the connection.
    void CancelSend();
    // Ends a kept connection with QUIT: at once when it is idle, else after its message.
    void CloseConnection();
    // Validate the settings and start connecting; the session then runs on socket events.
    void SendMessage();
    void SendMessageWithFiles();
    std::int16_t WinsockState() const;

private:
    std::unique_ptr<SmtpControl> control_;
};

}  // namespace tolvane
