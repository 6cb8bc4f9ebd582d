// SendFileUuencoded: one file as an x-uuencode part: a begin line, lines of 45 input bytes,
// a last shorter line and "end", with a yield and ControlState(5) before each full line.
#include <cstring>
#include <span>

#include "attach/PartHeader.h"
#include "control/SmtpControl.h"
#include "modules/Percent.h"
#include "modules/Text.h"
#include "modules/uucode.h"

namespace tolvane {

std::int16_t SmtpControl::SendFileUuencoded(const std::string& path) {
    try {
        const std::string crlf(catalogue::kCrLf);
        send_.attachmentFile.Open(Trim(path));
        const std::int64_t length = send_.attachmentFile.Length();
        events_.ControlState(ControlSendingFileAttachment);
        const std::string name = AttachmentName(path);
        SendMessageData(ContentTypeLine(name));
        SendMessageData(TransferEncodingLine("x-uuencode"));
        SendMessageData(DispositionLines(name));
        // No empty line after the begin line: decoders read an empty line as a data line
        // (Python's uu module, reading LF line ends, turns it into 42 zero bytes in front of
        // the file).
        SendMessageData("begin 644 " + name + crlf);

        const std::int64_t lineTotal = length / 45;
        std::int64_t lineNumber = 1;
        send_.currentPercentage = send_.previousPercentage = 0;
        PercentSteps percent(lineTotal);
        unsigned char block[45];
        for (std::int64_t fullLines = lineTotal; fullLines > 0; --fullLines, ++lineNumber) {
            host_.YieldBetweenLines();
            events_.ControlState(ControlSendingFileAttachment);
            if (send_.cancel) return CancelTransfer();
            if (percent.Reached(lineNumber)) ReportPercentage(percent.Percent());
            if (send_.cancel) return CancelTransfer();  // the percentage event may have cancelled
            send_.attachmentFile.Read(block, 45);
            // Encoded straight into the socket's send buffer: 'M' (45 bytes), 60 characters, CR LF.
            const std::span<char> line = wstcp_->SendSpace(1 + 60 + 2);
            line[0] = 'M';
            std::memcpy(EncodeUuGroups(block, 15, line.data() + 1), "\r\n", 2);
            SendMessageData(std::string_view(line.data(), line.size()), Data::EncodedLine);
        }
        // The last, shorter line, then the zero-length line (a single space) before "end":
        // GNU uudecode reads "end" as data unless a zero-length line comes first. The empty
        // line after "end" keeps its line end inside the part (the line end before a
        // boundary belongs to the boundary), as the decoders want it.
        const auto rest = static_cast<std::size_t>(length % 45);
        if (send_.cancel) return CancelTransfer();
        if (rest > 0) send_.attachmentFile.Read(block, rest);
        if (rest > 0) {
            std::string last(1, static_cast<char>(32 + rest));
            AppendUuencodeLine(last, block, rest);
            SendMessageData(last + crlf);
        }
        SendMessageData(" " + crlf + "end" + crlf + crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
