#pragma once
#include <string>

namespace tolvane {

// The name of an attachment as its part headers show it: the file-name part of the path,
// trimmed, with any line break flattened so it cannot add header lines.
std::string AttachmentName(const std::string& path);
// The part-header sends shared by both encoders, through the header writer: the name as a
// quoted parameter, and for a name outside ASCII or too long for a line also as RFC 2231
// parameters (continuations where it needs several lines); lines within 78 octets. The
// content type is the one given, else the one of the name's extension; an inline part has
// its Content-ID and "inline" for its disposition.
std::string ContentTypeLine(const std::string& name, const std::string& contentType = {});
std::string TransferEncodingLine(const std::string& encoding);
std::string ContentIdLine(const std::string& contentId);
std::string DispositionLines(const std::string& name, bool isInline = false);
// An x-uuencode part's begin line. In a message that is not 8-bit (no 8BITMIME declared)
// each run of characters outside ASCII in the name is written as one "_": the part headers
// keep the real name.
std::string BeginLine(const std::string& name, bool eightBit);

}  // namespace tolvane
