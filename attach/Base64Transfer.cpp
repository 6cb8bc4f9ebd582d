// SendBase64: one part as base64, 76 characters a line, with a yield and ControlState(5)
// before each full line, progress per group and cancel tests per group. Lines are read and
// encoded whole; the per-group steps only count, so a percentage is computed only when it
// changes. A content of unknown length shows no percentage before its last line (100).
#include <algorithm>
#include <cstring>
#include <span>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include "attach/AttachmentWriter.h"
#include "attach/PartHeader.h"
#include "codec/Base64.h"
#include "modules/Percent.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::size_t kGroupsPerLine = 19;  // 57 bytes, 76 characters

}  // namespace

std::int16_t AttachmentWriter::SendBase64(const AttachmentSource& source) {
    try {
        const std::string crlf(catalogue::kCrLf);
        events_.ControlState(ControlSendingFileAttachment);
        WritePartHeaders(source);

        OpenContent(source);
        PartContent& content = transfer_.content;
        std::int64_t byteCounter = 1;
        transfer_.currentPercentage = transfer_.previousPercentage = 0;
        if (transfer_.cancel) return CancelTransfer();

        PercentSteps percent(content.Length().value_or(0));
        const auto countGroup = [&] {
            byteCounter += 3;
            if (percent.Reached(byteCounter)) ReportPercentage(percent.Percent());
        };
        // A line is read whole, then waits, unencoded, for the next line's first group to
        // be counted: it is encoded into the batch of lines as it is sent.
        unsigned char blocks[2][kGroupsPerLine * 3];
        int fill = 0;  // the block the next line is read into; the waiting line has the other
        struct {
            const unsigned char* bytes = nullptr;
            std::size_t groups = 0, tail = 0;  // whole groups, then the last one or two bytes
        } waiting;
        const auto send = [&] {
            const std::size_t characters = 4 * waiting.groups + (waiting.tail > 0 ? 4 : 0);
            char* const room = lines_.Room(characters + 2);
            char* end = EncodeBase64Groups(waiting.bytes, waiting.groups, room);
            if (waiting.tail > 0) end = EncodeBase64Tail(waiting.bytes + 3 * waiting.groups, waiting.tail, end);
            std::memcpy(end, "\r\n", 2);
            waiting.groups = waiting.tail = 0;
            LineComposed(characters + 2);
        };
        const auto flushFullLine = [&] {
            if (waiting.groups < kGroupsPerLine) return;
            events_.ControlState(ControlSendingFileAttachment);
            host_.YieldBetweenLines();
            send();
        };

        // A content ends in a line shorter than a full one, whose last one or two bytes
        // (beyond its whole groups) are its tail.
        while (content.Holds(3)) {
            if (transfer_.cancel) return CancelTransfer();
            unsigned char* const bytes = blocks[fill];
            const std::size_t got = content.ReadUpTo(bytes, kGroupsPerLine * 3);
            const auto inLine = static_cast<std::int64_t>(got / 3);
            countGroup();
            flushFullLine();
            // Groups that reach no new percentage raise no event, so nothing can cancel
            // during them: they are counted at once.
            if (transfer_.cancel && inLine > 1) return CancelTransfer();
            if (byteCounter + 3 * (inLine - 1) < percent.Next()) {
                byteCounter += 3 * (inLine - 1);
            } else {
                for (std::int64_t group = 1; group < inLine; ++group) {
                    if (group > 1 && transfer_.cancel) return CancelTransfer();
                    countGroup();
                }
            }
            if (transfer_.cancel && inLine > 1) return CancelTransfer();  // a percentage event may have cancelled
            waiting.bytes = bytes;
            waiting.groups = static_cast<std::size_t>(inLine);
            fill ^= 1;
            if (got % 3 > 0) {  // read with the line's groups, right behind them
                if (transfer_.cancel) return CancelTransfer();
                waiting.tail = got % 3;
            }
        }
        // One or two bytes after a full line (or all the content has): a line of their own.
        if (waiting.tail == 0 && content.Holds(1)) {
            if (transfer_.cancel) return CancelTransfer();
            unsigned char* const tail = blocks[fill];
            const std::size_t rest = content.ReadUpTo(tail, 2);
            flushFullLine();
            if (waiting.groups == 0) waiting.bytes = tail;
            waiting.tail = rest;
        }
        if (waiting.groups > 0 || waiting.tail > 0) {
            events_.ControlState(ControlSendingFileAttachment);
            send();
            ReportPercentage(100);
        }
        lines_.Flush();
        sink_.Write(crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
