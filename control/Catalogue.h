#pragma once
// Every fixed number and text that the control's events carry, and the product's own words.
#include <cstdint>
#include <string_view>

#include <tolvane/smtp/Export.h>

namespace tolvane::catalogue {

inline constexpr std::string_view kProductTitle = "Tolvane SMTP Control";
inline constexpr std::string_view kProductVersion = "3.0";
inline constexpr std::string_view kCrLf = "\r\n";

// Status texts.
inline constexpr std::string_view kSessionClosed = "SMTP session closed";
inline constexpr std::string_view kNotConnected = "Not Connected";
inline constexpr std::string_view kFinishedEncoding = "Finished Encoding";
inline constexpr std::string_view kConnectedTo = "Connected to ";
inline constexpr std::string_view kSendingMessage = "Sending Message";
inline constexpr std::string_view kSendCompleteStatus = "Send Complete";
inline constexpr std::string_view kServiceClosing = " Service closing transmission channel";
inline constexpr std::string_view kUserNotLocal = "User not local";
inline constexpr std::string_view kSessionError = "SMTP session error";
inline constexpr std::string_view kForwarding = "User not local; forwarding";
inline constexpr std::string_view kLookingForForwardPath = "User not local; Looking for forward path";
inline constexpr std::string_view kClosingConnection = "Closing Connection";
inline constexpr std::string_view kAttemptingToConnect = "Attempting to connect to ";
inline constexpr std::string_view kSending = "Sending ";

// Status numbers.
enum StatusNumber : std::int32_t {
    StatusClosed = 0,
    StatusConnected = 1,
    StatusHelo = 2,
    StatusMailFrom = 3,
    StatusRcptTo = 4,
    StatusData = 5,
    StatusSendingMessage = 6,
    StatusSendComplete = 7,
    StatusFailure = 9,
    StatusNotLocal = 10,
    StatusClosing = 11,
    StatusConnecting = 12,
    StatusSendingFile = 15,
    StatusEhlo = 16,
    StatusStartTls = 17,
    StatusSecured = 18,
    StatusAuth = 19,
    StatusNotOffered = 20,  // something asked for that the server does not offer, sent without it
};

// Dialogue commands. DATA goes on the wire without the blank that its status text carries;
// MAIL FROM and RCPT TO go without the blank after the colon (RFC 5321), which their
// status texts keep.
inline constexpr std::string_view kHelo = "HELO ";
inline constexpr std::string_view kMailFrom = "MAIL FROM: <";
inline constexpr std::string_view kRcptTo = "RCPT TO: <";
inline constexpr std::string_view kMailFromCommand = "MAIL FROM:<";
inline constexpr std::string_view kRcptToCommand = "RCPT TO:<";
inline constexpr std::string_view kDataStatus = "DATA ";
inline constexpr std::string_view kData = "DATA";
inline constexpr std::string_view kQuit = "QUIT";
inline constexpr std::string_view kReset = "RSET";
inline constexpr std::string_view kEhlo = "EHLO ";
inline constexpr std::string_view kStartTls = "STARTTLS";
inline constexpr std::string_view kSecured = "TLS established";
inline constexpr std::string_view kDsnNotOffered =
    "Server does not offer DSN: the message goes without the delivery status notifications asked for";

// The control's own LastError texts, indexed by SendmailErrorConstants.
TOLVANE_SMTP_API std::string_view ErrorText(std::int32_t number);
inline constexpr std::int32_t kSessionErrorNumber = 7;
// A reply that answers nothing the control asked: one before the end of the message data,
// or a positive reply other than 250 to the message.
inline constexpr std::int32_t kUnexpectedReplyNumber = 8;
inline constexpr std::string_view kUnexpectedReply = "Unexpected reply from server";
// Securing and authentication (SecurityMode, UserName): failures of the control's own.
inline constexpr std::int32_t kTlsNotOfferedNumber = 101;
inline constexpr std::string_view kTlsNotOffered = "Server does not offer STARTTLS";
inline constexpr std::int32_t kTlsFailedNumber = 102;
inline constexpr std::string_view kTlsFailed = "TLS handshake failed";
inline constexpr std::int32_t kAuthNotOfferedNumber = 103;
inline constexpr std::string_view kAuthNotOffered = "Server offers no supported authentication";
inline constexpr std::string_view kTokenRefused = "Access token refused";
inline constexpr std::int32_t kAsciiOnlyNumber = 108;
inline constexpr std::string_view kAsciiOnly = "Server does not accept addresses outside ASCII";
inline constexpr std::int32_t kTooBigNumber = 107;
inline constexpr std::string_view kTooBig = "Message exceeds the server's size limit";
inline constexpr std::int32_t kAuthNeedsTlsNumber = 104;
inline constexpr std::string_view kAuthNeedsTls = "Authentication refused without TLS";
// An extra header line without a blank at which it could be folded under 998 octets.
inline constexpr std::int32_t kHeaderTooLongNumber = 106;
inline constexpr std::string_view kHeaderTooLong = "Extra header line too long to fold under 998 octets";
// The server closed the connection before anything ended the request.
inline constexpr std::int32_t kConnectionClosedNumber = 105;
inline constexpr std::string_view kConnectionClosed = "Connection closed by the server";
// The server's reply is no SMTP reply, or one the command it answers cannot have; the text
// of LastError says which.
inline constexpr std::int32_t kProtocolFailureNumber = 109;
inline constexpr std::string_view kProtocolFailure = "Server broke the SMTP protocol";
// A reply that grew past the bound of 64 KiB without ending.
inline constexpr std::int32_t kReplyTooLongNumber = 110;
inline constexpr std::string_view kReplyTooLong = "Server reply longer than 65536 octets";
// REQUIRETLS asked for, but the connection or the server cannot carry it: nothing is sent.
inline constexpr std::int32_t kRequireTlsNeedsTlsNumber = 111;
inline constexpr std::string_view kRequireTlsNeedsTls = "REQUIRETLS needs TLS with a checked certificate";
inline constexpr std::int32_t kRequireTlsNotOfferedNumber = 112;
inline constexpr std::string_view kRequireTlsNotOffered = "Server does not offer REQUIRETLS";
// An added part (AttachData, AttachReader, AddInline, AddCalendar) that cannot be sent: the
// add returns false and the next request is refused with this before connecting.
inline constexpr std::int32_t kPartNameInvalidNumber = 113;
inline constexpr std::string_view kPartNameInvalid = "Attachment name empty or holding a control character";
inline constexpr std::int32_t kContentIdInvalidNumber = 114;
inline constexpr std::string_view kContentIdInvalid = "Content-ID is no msg-id";
inline constexpr std::int32_t kContentTypeInvalidNumber = 115;
inline constexpr std::string_view kContentTypeInvalid = "Content type invalid";
inline constexpr std::int32_t kCalendarMethodNumber = 116;
inline constexpr std::string_view kCalendarMethod = "Calendar without METHOD";
// DKIM signing asked for (DkimDomain, DkimSelector and DkimKey set) with settings it cannot
// sign with: the request ends before connecting.
inline constexpr std::int32_t kDkimDomainInvalidNumber = 120;
inline constexpr std::string_view kDkimDomainInvalid = "DKIM domain is not a valid DNS name";
inline constexpr std::int32_t kDkimSelectorInvalidNumber = 121;
inline constexpr std::string_view kDkimSelectorInvalid = "DKIM selector is not a valid DNS name";
inline constexpr std::int32_t kDkimKeyNotLoadedNumber = 122;
inline constexpr std::string_view kDkimKeyNotLoaded =
    "DKIM key does not load (no PEM private key without a pass phrase)";
inline constexpr std::int32_t kDkimKeyTooShortNumber = 123;
inline constexpr std::string_view kDkimKeyTooShort = "DKIM RSA key shorter than 1024 bits";
inline constexpr std::int32_t kDkimKeyWrongTypeNumber = 124;
inline constexpr std::string_view kDkimKeyWrongType = "DKIM key is not of the kind DkimAlgorithm signs with";
// The body hash needs the message before it is sent, and a reader is read once and never held.
inline constexpr std::int32_t kDkimReaderNumber = 125;
inline constexpr std::string_view kDkimReader = "DKIM cannot sign an attachment from a reader";
// The timeouts report the socket's timed-out number.
inline constexpr std::string_view kReplyTimedOut = "No reply from the server within the reply timeout";
inline constexpr std::string_view kConnectTimedOut = "No connection to the server within the connect timeout";
inline constexpr std::string_view kDataTimedOut = "The server took no message data within the data block timeout";
// The wrong TLS mode. TLS from the first byte to a server that answered in plain SMTP (102);
// no greeting from a server that answers a TLS handshake, or on port 465 (10060).
inline constexpr std::string_view kPlainSmtpToTls =
    "TLS handshake failed: the server speaks plain SMTP; use STARTTLS (port 587)";
static_assert(kPlainSmtpToTls.starts_with(kTlsFailed));
inline constexpr std::string_view kExpectsTls =
    "No greeting from the server: it expects TLS from the first byte; use SecurityImplicitTls (port 465)";
inline constexpr std::int32_t kImplicitTlsPort = 465;  // RFC 8314
// How long the TLS handshake that asks a silent server whether it expects TLS may take.
inline constexpr std::int32_t kTlsProbeSeconds = 3;

// The fixed-text failure replies; nullptr for codes without a fixed text.
TOLVANE_SMTP_API const char* ReplyText(std::int32_t code);

// Run-time failures of the control's own (the socket adds its own numbers).
enum FailureNumber : std::int32_t {
    FailOutOfMemory = 7,
    FailSubscriptOutOfRange = 9,
    FailFileNotFound = 53,
    FailDeviceIo = 57,
    FailPathAccess = 75,
    FailUnexpected = 51,
};
inline constexpr std::string_view kOutOfMemory = "Out of memory";
inline constexpr std::string_view kSubscriptOutOfRange = "Subscript out of range";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kDeviceIo = "Device I/O error";
inline constexpr std::string_view kPathAccess = "Path/File access error";
inline constexpr std::string_view kUnexpected = "Internal error";

}  // namespace tolvane::catalogue
