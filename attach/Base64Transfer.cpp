// SendFileBase64: one file as a base64 part, 76 characters a line, with a yield and
// ControlState(5) before each full line, progress per group and cancel tests per group.
// Lines are read and encoded whole; the per-group steps only count, so a percentage is
// computed only when it changes.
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

std::int16_t AttachmentWriter::SendFileBase64(const std::string& path) {
    try {
        const std::string crlf(catalogue::kCrLf);
        events_.ControlState(ControlSendingFileAttachment);
        const std::string name = AttachmentName(path);
        sink_.Write(ContentTypeLine(name));
        sink_.Write(TransferEncodingLine("base64"));
        sink_.Write(DispositionLines(name));

        transfer_.file.Open(Trim(path));
        const std::int64_t length = transfer_.file.Length();
        std::int64_t byteCounter = 1;
        transfer_.currentPercentage = transfer_.previousPercentage = 0;
        if (transfer_.cancel) return CancelTransfer();

        PercentSteps percent(length);
        const auto countGroup = [&] {
            byteCounter += 3;
            if (percent.Reached(byteCounter)) ReportPercentage(percent.Percent());
        };
        // A line is read whole, then waits, unencoded, for the next line's first group to
        // be counted: it is encoded straight into the room the sink lends as it is sent.
        unsigned char blocks[2][kGroupsPerLine * 3];
        int fill = 0;  // the block the next line is read into; the waiting line has the other
        struct {
            const unsigned char* bytes = nullptr;
            std::size_t groups = 0, tail = 0;  // whole groups, then the last one or two bytes
        } waiting;
        const auto send = [&] {
            const std::size_t characters = 4 * waiting.groups + (waiting.tail > 0 ? 4 : 0);
            const std::span<char> room = sink_.Room(characters + 2);
            char* end = EncodeBase64Groups(waiting.bytes, waiting.groups, room.data());
            if (waiting.tail > 0) end = EncodeBase64Tail(waiting.bytes + 3 * waiting.groups, waiting.tail, end);
            std::memcpy(end, "\r\n", 2);
            waiting.groups = waiting.tail = 0;
            sink_.Write(std::string_view(room.data(), characters + 2), MessageSink::Kind::EncodedLine);
        };
        const auto flushFullLine = [&] {
            if (waiting.groups < kGroupsPerLine) return;
            events_.ControlState(ControlSendingFileAttachment);
            host_.YieldBetweenLines();
            send();
        };

        for (std::int64_t groups = length / 3; groups > 0;) {
            const std::int64_t inLine = std::min<std::int64_t>(kGroupsPerLine, groups);
            if (transfer_.cancel) return CancelTransfer();
            unsigned char* const bytes = blocks[fill];
            transfer_.file.Read(bytes, static_cast<std::size_t>(inLine) * 3);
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
            groups -= inLine;
        }
        if (const auto rest = static_cast<std::size_t>(length % 3); rest > 0) {
            if (transfer_.cancel) return CancelTransfer();
            // After a full line the last bytes begin a line of their own; else they end this one.
            unsigned char* const tail =
                waiting.groups % kGroupsPerLine == 0 ? blocks[fill] : blocks[fill ^ 1] + 3 * waiting.groups;
            transfer_.file.Read(tail, rest);
            flushFullLine();
            if (waiting.groups == 0) waiting.bytes = tail;
            waiting.tail = rest;
        }
        if (waiting.groups > 0 || waiting.tail > 0) {
            events_.ControlState(ControlSendingFileAttachment);
            send();
            ReportPercentage(100);
        }
        sink_.Write(crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
