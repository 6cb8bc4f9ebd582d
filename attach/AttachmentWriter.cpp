// SendAttachments: every file of the attachment list as one part of the multipart/mixed
// body, each after its delimiter line, base64 or x-uuencode by the encode flag.
#include "attach/AttachmentWriter.h"

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include "attach/PartHeader.h"
#include "control/ListBounds.h"
#include "modules/FileName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::int16_t kTransferDone = 0;
constexpr std::int16_t kTransferCanceled = SendCanceled;
// A failure whose number does not fit the 16-bit result (or would read as done or
// cancelled) is returned as this; the pending failure keeps the full number.
constexpr std::int16_t kTransferFailed = -1;

}  // namespace

std::int16_t AttachmentWriter::FailTransfer(const RuntimeFailure& failure) {
    transfer_.file.Close();
    transfer_.pendingFailure = failure;
    const std::int32_t number = failure.Number();
    if (number < INT16_MIN || number > INT16_MAX || number == kTransferDone || number == kTransferCanceled)
        return kTransferFailed;
    return static_cast<std::int16_t>(number);
}

std::int16_t AttachmentWriter::FinishTransfer() {
    transfer_.file.Close();
    transfer_.currentPercentage = transfer_.previousPercentage = 0;
    events_.PercentageSent(0);
    return kTransferDone;
}

std::int16_t AttachmentWriter::CancelTransfer() {
    FinishTransfer();  // the file closed and the percentage back at 0, as after a whole file
    events_.LastError(SendCanceled, std::string(catalogue::ErrorText(SendCanceled)));
    return kTransferCanceled;
}

void AttachmentWriter::ReportPercentage(std::int32_t percent) {
    transfer_.previousPercentage = transfer_.currentPercentage;
    transfer_.currentPercentage = percent;
    if (transfer_.currentPercentage > transfer_.previousPercentage) events_.PercentageSent(transfer_.currentPercentage);
}

std::int16_t AttachmentWriter::SendAttachments(const std::vector<std::string>& list, const std::string& delimiter) {
    try {
        const std::int64_t count = UpperBound(list);
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string path = Element(list, i);
            if (sink_.CountsOnly()) {
                sink_.Write(delimiter + std::string(catalogue::kCrLf));
                if (!CountPart(path)) return kTransferFailed;
                continue;
            }
            events_.Status(catalogue::StatusSendingFile,
                           std::string(catalogue::kSending) + "\"" + FileNameFromPath(path) + "\"");
            sink_.Write(delimiter + std::string(catalogue::kCrLf));
            events_.ControlState(ControlSendingFileAttachment);
            const std::int16_t result = uuencode_ ? SendFileUuencoded(path) : SendFileBase64(path);
            if (result != kTransferDone) return result;
            if (transfer_.cancel) return CancelTransfer();
        }
        if (!sink_.CountsOnly()) events_.Status(catalogue::StatusClosed, std::string(catalogue::kFinishedEncoding));
        return kTransferDone;
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
