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
};

// Dialogue commands. DATA goes on the wire without the blank that its status text carries.
inline constexpr std::string_view kHelo = "HELO ";
inline constexpr std::string_view kMailFrom = "MAIL FROM: <";
inline constexpr std::string_view kRcptTo = "RCPT TO: <";
inline constexpr std::string_view kDataStatus = "DATA ";
inline constexpr std::string_view kData = "DATA";
inline constexpr std::string_view kQuit = "QUIT";

// The control's own LastError texts, indexed by SendmailErrorConstants.
TOLVANE_SMTP_API std::string_view ErrorText(std::int32_t number);
inline constexpr std::int32_t kSessionErrorNumber = 7;
// A reply that answers nothing the control asked: one before the end of the message data,
// or a positive reply other than 250 to the message.
inline constexpr std::int32_t kUnexpectedReplyNumber = 8;
inline constexpr std::string_view kUnexpectedReply = "Unexpected reply from server";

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
