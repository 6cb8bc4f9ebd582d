#pragma once
#include <string>

namespace tolvane {

// The name of an attachment as its part headers show it: the file-name part of the path,
// trimmed, with any line break flattened so it cannot add header lines.
std::string AttachmentName(const std::string& path);
// The three part-header sends shared by both encoders.
std::string ContentTypeLine(const std::string& name);
std::string TransferEncodingLine(const std::string& encoding);
std::string DispositionLines(const std::string& name);

}  // namespace tolvane
