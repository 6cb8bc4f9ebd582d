// SendUuencoded: one part as x-uuencode: a begin line, lines of 45 input bytes, a last
// shorter line and "end", with a yield and ControlState(5) before each full line. A content
// of unknown length shows no percentage before its end (100).
#include <cstring>
#include <span>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include "attach/AttachmentWriter.h"
#include "attach/PartHeader.h"
#include "codec/uucode.h"
#include "modules/Percent.h"
#include "modules/Text.h"

namespace tolvane {

std::int16_t AttachmentWriter::SendUuencoded(const AttachmentSource& source) {
    try {
        const std::string crlf(catalogue::kCrLf);
        OpenContent(source);
        PartContent& content = transfer_.content;
        const std::optional<std::int64_t> length = content.Length();
        events_.ControlState(ControlSendingFileAttachment);
        WritePartHeaders(source);
        // No empty line after the begin line: decoders read an empty line as a data line
        // (Python's uu module, reading LF line ends, turns it into 42 zero bytes in front of
        // the file).
        sink_.Write(BeginLine(source.name, eightBit_));

        std::int64_t lineNumber = 1;
        transfer_.currentPercentage = transfer_.previousPercentage = 0;
        PercentSteps percent(length.value_or(0) / 45);
        unsigned char block[45];
        for (; content.Holds(45); ++lineNumber) {
            host_.YieldBetweenLines();
            events_.ControlState(ControlSendingFileAttachment);
            if (transfer_.cancel) return CancelTransfer();
            if (percent.Reached(lineNumber)) ReportPercentage(percent.Percent());
            if (transfer_.cancel) return CancelTransfer();  // the percentage event may have cancelled
            content.ReadUpTo(block, 45);
            // 'M' (45 bytes), 60 characters, CR LF.
            char* const line = lines_.Room(1 + 60 + 2);
            line[0] = 'M';
            std::memcpy(EncodeUuGroups(block, 15, line + 1), "\r\n", 2);
            LineComposed(1 + 60 + 2);
        }
        // The last, shorter line, then the zero-length line (a single space) before "end":
        // GNU uudecode reads "end" as data unless a zero-length line comes first. The empty
        // line after "end" keeps its line end inside the part (the line end before a
        // boundary belongs to the boundary), as the decoders want it.
        if (transfer_.cancel) return CancelTransfer();
        lines_.Flush();
        if (const std::size_t rest = content.ReadUpTo(block, 44); rest > 0) {
            std::string last(1, static_cast<char>(32 + rest));
            AppendUuencodeLine(last, block, rest);
            sink_.Write(last + crlf);
        }
        if (!length) ReportPercentage(100);
        sink_.Write(" " + crlf + "end" + crlf + crlf);
        return FinishTransfer();
    } catch (...) {
        return FailTransfer(CurrentFailure());
    }
}

}  // namespace tolvane
