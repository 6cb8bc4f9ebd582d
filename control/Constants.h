#pragma once
// The four constant sets of the control, with their exact names and values.
#include <cstdint>

namespace tolvane {

enum ControlStateConstants : std::int32_t {
    ControlOffline = 0,
    ControlConnecting = 1,
    ControlNegotiating = 2,
    ControlSendingPlainText = 3,
    ControlSendingStyledText = 4,
    ControlSendingFileAttachment = 5,
    ControlClosing = 6,
    ControlIdle = 7,
};

enum SendmailErrorConstants : std::int32_t {
    SmSenderAddressInvalid = 1,
    SmReceiverAddressInvalid = 2,
    NoFilesAttached = 3,
    SendCanceled = 4,
    SmServerInvalid = 5,
    SmServerPortInvalid = 6,
};

// How the connection is secured (SecurityMode): not at all, STARTTLS (required), or TLS
// from the first byte, as on port 465.
enum SecurityModeConstants : std::int32_t {
    SecurityNone = 0,
    SecurityStartTls = 1,
    SecurityImplicitTls = 2,
};

// What a send request came to (the Outcome event): the server accepted the message, the
// server refused it (its reply), the control or the network failed (the LastError), the
// host cancelled, or (AllowPartialDelivery) the server accepted it for some of the
// recipients only.
enum OutcomeConstants : std::int32_t {
    OutcomeAccepted = 0,
    OutcomeRefused = 1,
    OutcomeFailed = 2,
    OutcomeCancelled = 3,
    OutcomeAcceptedPartly = 4,
};

enum WinsockStateConstants : std::int32_t {
    sckClosed = 0,
    sckOpen = 1,
    sckListening = 2,
    sckConnectionPending = 3,
    sckResolvingHost = 4,
    sckHostResolved = 5,
    sckConnecting = 6,
    sckConnected = 7,
    sckClosing = 8,
    sckError = 9,
};

enum WinsockErrorConstants : std::int32_t {
    sckOutOfMemory = 7,
    sckInvalidPropertyValue = 380,
    sckSetNotSupported = 383,
    sckGetNotSupported = 394,
    sckOpCanceled = 10004,
    sckInvalidArgument = 10014,
    sckWouldBlock = 10035,
    sckInProgress = 10036,
    sckAlreadyComplete = 10037,
    sckNotSocket = 10038,
    sckMsgTooBig = 10040,
    sckPortNotSupported = 10043,
    sckAddressInUse = 10048,
    sckAddressNotAvailable = 10049,
    sckNetworkSubsystemFailed = 10050,
    sckNetworkUnreachable = 10051,
    sckNetReset = 10052,
    sckConnectAborted = 10053,
    sckConnectionReset = 10054,
    sckNoBufferSpace = 10055,
    sckAlreadyConnected = 10056,
    sckNotConnected = 10057,
    sckSocketShutdown = 10058,
    sckTimedout = 10060,
    sckConnectionRefused = 10061,
    sckNotInitialized = 10093,
    sckHostNotFound = 11001,
    sckHostNotFoundTryAgain = 11002,
    sckNonRecoverableError = 11003,
    sckNoData = 11004,
    sckBadState = 40006,
    sckInvalidArg = 40014,
    sckSuccess = 40017,
    sckUnsupported = 40018,
    sckInvalidOp = 40020,
    sckOutOfRange = 40021,
    sckWrongProtocol = 40026,
};

}  // namespace tolvane
