// SendFileBase64: one file as a base64 part, 76 characters a line, with a yield and
// ControlState(5) before each full line, progress per group and cancel tests per group.
#include "attach/Base64.h"
#include "attach/PartHeader.h"
#include "control/Smtp.h"
#include "modules/Percent.h"
#include "modules/Text.h"

namespace tolvane {

std::int16_t Smtp::SendFileBase64(const std::string& path) {
    try {
        const std::string crlf(catalogue::kCrLf);
        events_.ControlState(ControlSendingFileAttachment);
        const std::string name = AttachmentName(path);
        SendMessageData(ContentTypeLine(name));
        SendMessageData(TransferEncodingLine("base64"));
        SendMessageData(DispositionLines(name));

        attachmentFile_.Open(Trim(path));
        const std::int64_t length = attachmentFile_.Length();
        std::int64_t byteCounter = 1;
        currentPercentage_ = previousPercentage_ = 0;
        if (cancel_) return CancelTransfer();

        std::string pending;
        pending.reserve(80);
        const auto flushFullLine = [&] {
            if (pending.size() <= 72) return;
            events_.ControlState(ControlSendingFileAttachment);
            host_.YieldBetweenLines();
            SendMessageData(pending + crlf);
            pending.clear();
        };

        unsigned char group[3];
        for (std::int64_t groups = length / 3; groups > 0; --groups) {
            if (cancel_) return CancelTransfer();
            attachmentFile_.Read(group, 3);
            byteCounter += 3;
            ReportPercentage(std::min<std::int32_t>(100, PercentOf(byteCounter, length)));
            flushFullLine();
            AppendBase64Group(pending, group[0], group[1], group[2]);
        }
        if (const auto rest = static_cast<std::size_t>(length % 3); rest > 0) {
            attachmentFile_.Read(group, rest);
            flushFullLine();
            AppendBase64Tail(pending, group, rest);
        }
        if (!pending.empty()) {
            events_.ControlState(ControlSendingFileAttachment);
            SendMessageData(pending + crlf);
            ReportPercentage(100);
        }
        SendMessageData(crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
