#include "attach/PartHeader.h"

#include "attach/ContentType.h"
#include "modules/FileName.h"
#include "modules/Text.h"

namespace tolvane {

std::string AttachmentName(const std::string& path) { return SingleLine(Trim(FileNameFromPath(path))); }

std::string ContentTypeLine(const std::string& name) {
    return "Content-Type: " + GetContentType(name) + " name=\"" + QuotedStringContent(name) + "\"\r\n";
}

std::string TransferEncodingLine(const std::string& encoding) {
    return "Content-Transfer-Encoding: " + encoding + "\r\n";
}

std::string DispositionLines(const std::string& name) {
    return "Content-Disposition: attachment; filename=\"" + QuotedStringContent(name) + "\"\r\n\r\n";
}

}  // namespace tolvane
