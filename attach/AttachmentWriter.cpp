// SendAttachments: every file of the attachment list, then every added part, as one part of
// the multipart/mixed body each, after its delimiter line, base64 or x-uuencode by the
// encode flag; SendInlineParts: the inline parts of a multipart/related body the same way.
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

AttachmentSource FileSource(const std::string& path) {
    AttachmentSource source;
    source.path = path;
    source.name = AttachmentName(path);
    return source;
}

std::int16_t AttachmentWriter::FailTransfer(const RuntimeFailure& failure) {
    // A cancel while a reader waited for its content ends the part as any cancel does.
    if (failure.Number() == SendCanceled && transfer_.cancel) return CancelTransfer();
    lines_.FlushIfPossible();
    transfer_.content.Close();
    transfer_.pendingFailure = failure;
    const std::int32_t number = failure.Number();
    if (number < INT16_MIN || number > INT16_MAX || number == kTransferDone || number == kTransferCanceled)
        return kTransferFailed;
    return static_cast<std::int16_t>(number);
}

std::int16_t AttachmentWriter::FinishTransfer() {
    transfer_.content.Close();
    transfer_.currentPercentage = transfer_.previousPercentage = 0;
    events_.PercentageSent(0);
    return kTransferDone;
}

std::int16_t AttachmentWriter::CancelTransfer() {
    lines_.FlushIfPossible();
    FinishTransfer();  // the content closed and the percentage back at 0, as after a whole part
    events_.LastError(SendCanceled, std::string(catalogue::ErrorText(SendCanceled)));
    return kTransferCanceled;
}

// The lines before an event have reached the sink, as they had when each went on its own.
void AttachmentWriter::ReportPercentage(std::int32_t percent) {
    transfer_.previousPercentage = transfer_.currentPercentage;
    transfer_.currentPercentage = percent;
    if (transfer_.currentPercentage <= transfer_.previousPercentage) return;
    lines_.Flush();
    events_.PercentageSent(transfer_.currentPercentage);
}

// A line composed in the batch waits there only while nothing can see the sink before the
// next line: the host's next line yield runs nothing, and no cancel came. The first line
// after a yield that ran something goes on at once, so that a sink that has ended
// meanwhile (the connection closed, a chunk refused) fails it as it failed every line.
void AttachmentWriter::LineComposed(std::size_t bytes) {
    lines_.Add(bytes);
    const bool yieldRanNothing = nextYieldIdle_;
    nextYieldIdle_ = host_.NextLineYieldIsIdle();
    if (transfer_.cancel || !nextYieldIdle_ || !yieldRanNothing) lines_.Flush();
}

void AttachmentWriter::WritePartHeaders(const AttachmentSource& source) {
    sink_.Write(ContentTypeLine(source.name, source.contentType));
    sink_.Write(TransferEncodingLine(uuencode_ ? "x-uuencode" : "base64"));
    if (source.Inline()) sink_.Write(ContentIdLine(source.contentId));
    sink_.Write(DispositionLines(source.name, source.Inline()));
}

// A reader with nothing yet: the host runs, and the reader is asked again unless the send
// was cancelled meanwhile.
void AttachmentWriter::OpenContent(const AttachmentSource& source) {
    // A reader that has nothing yet may keep the host waiting: the lines before go first.
    nextYieldIdle_ = false;
    transfer_.content.Open(source, [this] {
        lines_.Flush();
        nextYieldIdle_ = false;
        host_.Yield();
        return !transfer_.cancel;
    });
}

std::int16_t AttachmentWriter::SendPart(const AttachmentSource& source, const std::string& delimiter) {
    if (sink_.CountsOnly()) {
        sink_.Write(delimiter + std::string(catalogue::kCrLf));
        return CountPart(source) ? kTransferDone : kTransferFailed;
    }
    const std::string shown = source.path.empty() ? source.name : FileNameFromPath(source.path);
    events_.Status(catalogue::StatusSendingFile, std::string(catalogue::kSending) + "\"" + shown + "\"");
    sink_.Write(delimiter + std::string(catalogue::kCrLf));
    events_.ControlState(ControlSendingFileAttachment);
    const std::int16_t result = uuencode_ ? SendUuencoded(source) : SendBase64(source);
    if (result != kTransferDone) return result;
    if (transfer_.cancel) return CancelTransfer();
    return kTransferDone;
}

// Each source is copied before it is sent: the request's parts may go during a yield.
std::int16_t AttachmentWriter::SendSources(const std::vector<AttachmentSource>& sources, const std::string& delimiter) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const AttachmentSource source = sources[i];
        if (const std::int16_t result = SendPart(source, delimiter); result != kTransferDone) return result;
    }
    return kTransferDone;
}

std::int16_t AttachmentWriter::SendAttachments(const std::vector<std::string>& list,
                                               const std::vector<AttachmentSource>& sources,
                                               const std::string& delimiter) {
    try {
        const std::int64_t count = UpperBound(list);
        for (std::int64_t i = 1; i <= count; ++i)
            if (const std::int16_t result = SendPart(FileSource(Element(list, i)), delimiter); result != kTransferDone)
                return result;
        if (const std::int16_t result = SendSources(sources, delimiter); result != kTransferDone) return result;
        if (!sink_.CountsOnly()) events_.Status(catalogue::StatusClosed, std::string(catalogue::kFinishedEncoding));
        return kTransferDone;
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

std::int16_t AttachmentWriter::SendInlineParts(const std::vector<AttachmentSource>& sources,
                                               const std::string& delimiter) {
    try {
        return SendSources(sources, delimiter);
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
