// SendAttachments: every file of the attachment list as one part of the multipart/mixed
// body, each after its delimiter line, base64 or x-uuencode by the encode flag.
//
// Transfer results: 0 every file sent; 4 cancelled (already reported); anything else a
// failure, left in send_.pendingFailure for the composition to report.
#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "modules/FileName.h"

namespace tolvane {
namespace {

constexpr std::int16_t kTransferDone = 0;
constexpr std::int16_t kTransferCanceled = SendCanceled;
// A failure whose number does not fit the 16-bit result (or would read as done or
// cancelled) is returned as this; the pending failure keeps the full number.
constexpr std::int16_t kTransferFailed = -1;

}  // namespace

std::int16_t SmtpControl::FailTransfer(const RuntimeFailure& failure) {
    send_.attachmentFile.Close();
    send_.pendingFailure = failure;
    const std::int32_t number = failure.Number();
    if (number < INT16_MIN || number > INT16_MAX || number == kTransferDone || number == kTransferCanceled)
        return kTransferFailed;
    return static_cast<std::int16_t>(number);
}

std::int16_t SmtpControl::FinishTransfer() {
    send_.attachmentFile.Close();
    send_.currentPercentage = send_.previousPercentage = 0;
    events_.PercentageSent(0);
    return kTransferDone;
}

std::int16_t SmtpControl::CancelTransfer() {
    FinishTransfer();  // the file closed and the percentage back at 0, as after a whole file
    RaiseLastError(SendCanceled);
    return kTransferCanceled;
}

void SmtpControl::ReportPercentage(std::int32_t percent) {
    send_.previousPercentage = send_.currentPercentage;
    send_.currentPercentage = percent;
    if (send_.currentPercentage > send_.previousPercentage) events_.PercentageSent(send_.currentPercentage);
}

std::int16_t SmtpControl::SendAttachments(const std::string& delimiter) {
    if (send_.measured) {
        MeasureAttachments(delimiter);
        return kTransferDone;
    }
    try {
        const std::int64_t count = UpperBound(send_.attachmentList);
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string path = Element(send_.attachmentList, i);
            events_.Status(catalogue::StatusSendingFile,
                           std::string(catalogue::kSending) + "\"" + FileNameFromPath(path) + "\"");
            SendMessageData(delimiter + std::string(catalogue::kCrLf));
            events_.ControlState(ControlSendingFileAttachment);
            const std::int16_t result = settings_.encodeFlag ? SendFileUuencoded(path) : SendFileBase64(path);
            if (result != kTransferDone) return result;
            if (send_.cancel) return CancelTransfer();
        }
        events_.Status(catalogue::StatusClosed, std::string(catalogue::kFinishedEncoding));
        return kTransferDone;
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
