#pragma once
// The attachment driver and its two encoders: every file of the attachment list, then every
// part the host added (bytes, a reader, a file), as one part each after its delimiter line,
// base64 or x-uuencode, with the events, yields and percentages of each line. Into a sink
// that only counts, each part goes as its size, computed from its length without reading
// it, and raises nothing.
//
// Transfer results: 0 every part sent; 4 cancelled (already reported); anything else a
// failure, left in the transfer's pending failure for the composition to report.
#include <cstdint>
#include <string>
#include <vector>

#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/SmtpEvents.h>
#include "attach/AttachmentSource.h"
#include "attach/LineBatch.h"
#include "attach/Transfer.h"
#include "codec/MessageSink.h"

namespace tolvane {

class AttachmentWriter {
public:
    // `eightBit`: the message is declared 8-bit (8BITMIME), so a begin line may carry 8-bit bytes.
    AttachmentWriter(MessageSink& sink, SmtpEvents& events, Host& host, Transfer& transfer, bool uuencode,
                     bool eightBit)
        : sink_(sink),
          events_(events),
          host_(host),
          transfer_(transfer),
          uuencode_(uuencode),
          eightBit_(eightBit),
          lines_(sink) {}

    // `list` is read as it stands at each file: the host may replace it during a yield. The
    // added `sources` follow the files.
    std::int16_t SendAttachments(const std::vector<std::string>& list, const std::vector<AttachmentSource>& sources,
                                 const std::string& delimiter);
    // The inline parts of a multipart/related body, after its HTML.
    std::int16_t SendInlineParts(const std::vector<AttachmentSource>& sources, const std::string& delimiter);

private:
    std::int16_t SendPart(const AttachmentSource& source, const std::string& delimiter);
    std::int16_t SendSources(const std::vector<AttachmentSource>& sources, const std::string& delimiter);
    std::int16_t SendBase64(const AttachmentSource& source);
    std::int16_t SendUuencoded(const AttachmentSource& source);
    void WritePartHeaders(const AttachmentSource& source);
    void OpenContent(const AttachmentSource& source);
    bool CountPart(const AttachmentSource& source);
    std::int16_t FinishTransfer();
    std::int16_t CancelTransfer();
    std::int16_t FailTransfer(const RuntimeFailure& failure);
    void ReportPercentage(std::int32_t percent);
    void LineComposed(std::size_t bytes);

    MessageSink& sink_;
    SmtpEvents& events_;
    Host& host_;
    Transfer& transfer_;
    bool uuencode_;
    bool eightBit_;
    LineBatch lines_;             // the encoded lines not yet written to the sink
    bool nextYieldIdle_ = false;  // what the host said of the line yield that follows the last line
};

}  // namespace tolvane
