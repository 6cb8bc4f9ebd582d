// SendFileBase64: one file as a base64 part, 76 characters a line, with a yield and
// ControlState(5) before each full line, progress per group and cancel tests per group.
// Lines are encoded whole; the per-group steps only count, so a percentage is computed
// only when it changes.
#include <algorithm>
#include <cstring>

#include "attach/Base64.h"
#include "attach/PartHeader.h"
#include "control/SmtpControl.h"
#include "modules/Percent.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::int64_t kGroupsPerLine = 19;  // 57 bytes, 76 characters

}  // namespace

std::int16_t SmtpControl::SendFileBase64(const std::string& path) {
    try {
        const std::string crlf(catalogue::kCrLf);
        events_.ControlState(ControlSendingFileAttachment);
        const std::string name = AttachmentName(path);
        SendMessageData(ContentTypeLine(name));
        SendMessageData(TransferEncodingLine("base64"));
        SendMessageData(DispositionLines(name));

        send_.attachmentFile.Open(Trim(path));
        const std::int64_t length = send_.attachmentFile.Length();
        std::int64_t byteCounter = 1;
        send_.currentPercentage = send_.previousPercentage = 0;
        if (send_.cancel) return CancelTransfer();

        PercentSteps percent(length);
        const auto countGroup = [&] {
            byteCounter += 3;
            if (percent.Reached(byteCounter)) ReportPercentage(percent.Percent());
        };
        unsigned char block[kGroupsPerLine * 3];
        char line[kGroupsPerLine * 4 + 2];
        std::size_t pending = 0;  // characters of the line not yet sent
        const auto send = [&] {
            std::memcpy(line + pending, "\r\n", 2);
            SendMessageData(std::string_view(line, pending + 2), Data::EncodedLine);
            pending = 0;
        };
        const auto flushFullLine = [&] {
            if (pending <= 72) return;
            events_.ControlState(ControlSendingFileAttachment);
            host_.YieldBetweenLines();
            send();
        };

        for (std::int64_t groups = length / 3; groups > 0;) {
            const std::int64_t inLine = std::min(kGroupsPerLine, groups);
            if (send_.cancel) return CancelTransfer();
            send_.attachmentFile.Read(block, 3);
            countGroup();
            flushFullLine();
            // Groups that reach no new percentage raise no event, so nothing can cancel
            // during them: they are counted at once.
            if (send_.cancel && inLine > 1) return CancelTransfer();
            if (byteCounter + 3 * (inLine - 1) < percent.Next()) {
                byteCounter += 3 * (inLine - 1);
            } else {
                for (std::int64_t group = 1; group < inLine; ++group) {
                    if (group > 1 && send_.cancel) return CancelTransfer();
                    countGroup();
                }
            }
            // A percentage event may have cancelled, closing the file: tested before each read.
            if (send_.cancel && inLine > 1) return CancelTransfer();
            send_.attachmentFile.Read(block + 3, static_cast<std::size_t>(inLine - 1) * 3);
            pending = static_cast<std::size_t>(EncodeBase64Groups(block, static_cast<std::size_t>(inLine), line) - line);
            groups -= inLine;
        }
        if (const auto rest = static_cast<std::size_t>(length % 3); rest > 0) {
            if (send_.cancel) return CancelTransfer();
            send_.attachmentFile.Read(block, rest);
            flushFullLine();
            pending = static_cast<std::size_t>(EncodeBase64Tail(block, rest, line + pending) - line);
        }
        if (pending > 0) {
            events_.ControlState(ControlSendingFileAttachment);
            send();
            ReportPercentage(100);
        }
        SendMessageData(crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
