#pragma once
// The control's constant sets as Qt enums, so that they show through the meta-object
// (QMetaEnum, Designer, scripting). Names and values are those of control/Constants.h;
// each value is taken from there, so the two cannot drift apart.
#include <QObject>

#include <tolvane/smtp/Constants.h>

namespace tolvane::widgets::SmtpConstants {
Q_NAMESPACE

enum ControlStateConstants {
    ControlOffline = tolvane::ControlOffline,
    ControlConnecting = tolvane::ControlConnecting,
    ControlNegotiating = tolvane::ControlNegotiating,
    ControlSendingPlainText = tolvane::ControlSendingPlainText,
    ControlSendingStyledText = tolvane::ControlSendingStyledText,
    ControlSendingFileAttachment = tolvane::ControlSendingFileAttachment,
    ControlClosing = tolvane::ControlClosing,
    ControlIdle = tolvane::ControlIdle,
};
Q_ENUM_NS(ControlStateConstants)

enum SendmailErrorConstants {
    SmSenderAddressInvalid = tolvane::SmSenderAddressInvalid,
    SmReceiverAddressInvalid = tolvane::SmReceiverAddressInvalid,
    NoFilesAttached = tolvane::NoFilesAttached,
    SendCanceled = tolvane::SendCanceled,
    SmServerInvalid = tolvane::SmServerInvalid,
    SmServerPortInvalid = tolvane::SmServerPortInvalid,
};
Q_ENUM_NS(SendmailErrorConstants)

enum SecurityModeConstants {
    SecurityNone = tolvane::SecurityNone,
    SecurityStartTls = tolvane::SecurityStartTls,
    SecurityImplicitTls = tolvane::SecurityImplicitTls,
};
Q_ENUM_NS(SecurityModeConstants)

enum OutcomeConstants {
    OutcomeAccepted = tolvane::OutcomeAccepted,
    OutcomeRefused = tolvane::OutcomeRefused,
    OutcomeFailed = tolvane::OutcomeFailed,
    OutcomeCancelled = tolvane::OutcomeCancelled,
    OutcomeAcceptedPartly = tolvane::OutcomeAcceptedPartly,
};
Q_ENUM_NS(OutcomeConstants)

enum WinsockStateConstants {
    sckClosed = tolvane::sckClosed,
    sckOpen = tolvane::sckOpen,
    sckListening = tolvane::sckListening,
    sckConnectionPending = tolvane::sckConnectionPending,
    sckResolvingHost = tolvane::sckResolvingHost,
    sckHostResolved = tolvane::sckHostResolved,
    sckConnecting = tolvane::sckConnecting,
    sckConnected = tolvane::sckConnected,
    sckClosing = tolvane::sckClosing,
    sckError = tolvane::sckError,
};
Q_ENUM_NS(WinsockStateConstants)

enum WinsockErrorConstants {
    sckOutOfMemory = tolvane::sckOutOfMemory,
    sckInvalidPropertyValue = tolvane::sckInvalidPropertyValue,
    sckSetNotSupported = tolvane::sckSetNotSupported,
    sckGetNotSupported = tolvane::sckGetNotSupported,
    sckOpCanceled = tolvane::sckOpCanceled,
    sckInvalidArgument = tolvane::sckInvalidArgument,
    sckWouldBlock = tolvane::sckWouldBlock,
    sckInProgress = tolvane::sckInProgress,
    sckAlreadyComplete = tolvane::sckAlreadyComplete,
    sckNotSocket = tolvane::sckNotSocket,
    sckMsgTooBig = tolvane::sckMsgTooBig,
    sckPortNotSupported = tolvane::sckPortNotSupported,
    sckAddressInUse = tolvane::sckAddressInUse,
    sckAddressNotAvailable = tolvane::sckAddressNotAvailable,
    sckNetworkSubsystemFailed = tolvane::sckNetworkSubsystemFailed,
    sckNetworkUnreachable = tolvane::sckNetworkUnreachable,
    sckNetReset = tolvane::sckNetReset,
    sckConnectAborted = tolvane::sckConnectAborted,
    sckConnectionReset = tolvane::sckConnectionReset,
    sckNoBufferSpace = tolvane::sckNoBufferSpace,
    sckAlreadyConnected = tolvane::sckAlreadyConnected,
    sckNotConnected = tolvane::sckNotConnected,
    sckSocketShutdown = tolvane::sckSocketShutdown,
    sckTimedout = tolvane::sckTimedout,
    sckConnectionRefused = tolvane::sckConnectionRefused,
    sckNotInitialized = tolvane::sckNotInitialized,
    sckHostNotFound = tolvane::sckHostNotFound,
    sckHostNotFoundTryAgain = tolvane::sckHostNotFoundTryAgain,
    sckNonRecoverableError = tolvane::sckNonRecoverableError,
    sckNoData = tolvane::sckNoData,
    sckBadState = tolvane::sckBadState,
    sckInvalidArg = tolvane::sckInvalidArg,
    sckSuccess = tolvane::sckSuccess,
    sckUnsupported = tolvane::sckUnsupported,
    sckInvalidOp = tolvane::sckInvalidOp,
    sckOutOfRange = tolvane::sckOutOfRange,
    sckWrongProtocol = tolvane::sckWrongProtocol,
};
Q_ENUM_NS(WinsockErrorConstants)

}  // namespace tolvane::widgets::SmtpConstants
