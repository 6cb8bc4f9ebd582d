// The MIME structure after the header block: the MIME header lines, the text parts, the
// attachments and the end-of-data line. Three facts choose one of eight shapes:
//   P plain text present, S styled text present, F files attached.
//   1 (none)  text/plain, empty body     5 F      multipart/mixed, files only
//   2 P       text/plain                 6 F P    mixed: plain, files
//   3 S       text/html                  7 F S    mixed: styled, files
//   4 P S     multipart/alternative      8 F P S  mixed: alternative(plain, styled), files
#include "control/Smtp.h"
#include "message/Boundary.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

const std::string kEol(catalogue::kCrLf);
const std::string kBoundaryPrefix = "=====================_";

std::string Boundary(std::int32_t number) { return kBoundaryPrefix + std::to_string(number) + "==_"; }
std::string Delimiter(std::int32_t number) { return "--" + Boundary(number) + kEol; }
std::string Closing(std::int32_t number) { return "--" + Boundary(number) + "--" + kEol; }
std::string PartHeader(const std::string& type, const std::string& charset) {
    return "Content-Type: " + type + " charset=\"" + charset + "\"" + kEol + kEol;
}
std::string MultipartHeader(const std::string& kind, std::int32_t number) {
    return kind + kEol + "            boundary=\"" + Boundary(number) + "\"" + kEol;
}

}  // namespace

void Smtp::ComposeMessage() {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    messageData_ = true;
    events_.Status(StatusSendingMessage, std::string(kSendingMessage));
    lastCommand_ = kMessage;
    SendHeaderBlock();

    const std::string plain = messageText_.ToText();
    const std::string styled = messageStyledText_.ToText();
    const bool P = !plain.empty(), S = !styled.empty(), F = filesAttached_;

    if (IsBlank(textCharSet_)) textCharSet_ = "us-ascii";
    if (IsBlank(styledTextCharSet_)) styledTextCharSet_ = "us-ascii";
    const auto [n1, n2] = DrawBoundaryNumbers(host_.Seed());
    if (S && IsBlank(styledTextContentType_)) styledTextContentType_ = "text/html;";
    if (P && IsBlank(textContentType_)) textContentType_ = "text/plain;";
    if (!F && !S) textContentType_ = "text/plain;";

    const std::string mimeVersion = "Mime-Version: 1.0 " + crlf;
    if (!F && !S) {
        SendMessageData(mimeVersion + "Content-Type: text/plain; charset=\"" + textCharSet_ + "\"" + crlf + crlf);
    } else {
        SendMessageData(mimeVersion);
        if (F)
            SendMessageData("Content-Type: " + MultipartHeader("multipart/mixed;", n1) + crlf);
        else if (P)
            SendMessageData("Content-Type: " + MultipartHeader("multipart/alternative;", n1) + crlf);
        else
            SendMessageData("Content-Type: text/html; charset=\"" + styledTextCharSet_ + "\"" + crlf + crlf);
    }

    if (S)
        events_.ControlState(ControlSendingStyledText);
    else if (P)
        events_.ControlState(ControlSendingPlainText);

    const auto sendAlternative = [&](std::int32_t boundary) {
        SendMessageData(Delimiter(boundary));
        SendMessageData(PartHeader(textContentType_, textCharSet_));
        SendMessageData(plain + crlf);
        SendMessageData(Delimiter(boundary));
        SendMessageData(PartHeader(styledTextContentType_, styledTextCharSet_));
        SendMessageData(styled + crlf);
    };
    if (!F) {
        if (P && S) {
            sendAlternative(n1);
            SendMessageData(Closing(n1));
        } else if (P) {
            SendMessageData(plain + crlf + crlf);
        } else if (S) {
            SendMessageData(styled + crlf);
        }
    } else {
        if (P && S) {
            SendMessageData(Delimiter(n1));
            SendMessageData("Content-Type: " + MultipartHeader("multipart/alternative;", n2) + crlf);
            sendAlternative(n2);
            SendMessageData(Closing(n2) + crlf);
        } else if (P) {
            SendMessageData(Delimiter(n1));
            SendMessageData(PartHeader(textContentType_, textCharSet_));
            SendMessageData(plain + crlf + crlf);
        } else if (S) {
            SendMessageData(Delimiter(n1));
            SendMessageData(PartHeader(styledTextContentType_, styledTextCharSet_));
            SendMessageData(styled + crlf);
        }
        const std::int16_t result = SendAttachments("--" + Boundary(n1));
        if (result != 0) {
            const RuntimeFailure failure = pendingFailure_.value_or(RuntimeFailure(0, ""));
            pendingFailure_.reset();
            RaiseLastError(failure);
            SendCommand(std::string(kQuit));
            return;
        }
        SendMessageData(Closing(n1));
    }
    wstcp_->SendData(crlf + "." + crlf);  // end of data: exempt from the transparency rule
}

}  // namespace tolvane
