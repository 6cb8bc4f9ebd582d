// The MIME structure after the header block: the MIME header lines, the text parts, the
// attachments and the end-of-data line. Three facts choose one of eight shapes:
//   P plain text present, S styled text present, F files attached.
//   1 (none)  text/plain, empty body     5 F      multipart/mixed, files only
//   2 P       text/plain                 6 F P    mixed: plain, files
//   3 S       text/html                  7 F S    mixed: styled, files
//   4 P S     multipart/alternative      8 F P S  mixed: alternative(plain, styled), files
#include "control/SmtpControl.h"
#include "message/Boundary.h"
#include "message/HeaderField.h"
#include "message/QuotedPrintable.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

const std::string kEol(catalogue::kCrLf);
const std::string kBoundaryPrefix = "=====================_";

std::string Boundary(std::int32_t number) { return kBoundaryPrefix + std::to_string(number) + "==_"; }
std::string Delimiter(std::int32_t number) { return "--" + Boundary(number) + kEol; }
std::string Closing(std::int32_t number) { return "--" + Boundary(number) + "--" + kEol; }
// A text part goes out as it stands when it is ASCII in lines a relay passes on. A line too
// long for that is sent quoted-printable; so is text with bytes from 128 up, unless the
// server takes 8BITMIME (then "8bit"). Such text left at the default charset is labelled
// with what its bytes are: UTF-8 when they are valid UTF-8, else ISO-8859-1.
struct TextPart {
    TextPart(std::string text, const std::string& storedCharset, bool eightBitMime) : body(std::move(text)) {
        const bool eightBit = !IsAscii(body);
        const bool byDefault = IsBlank(storedCharset) || ToLower(storedCharset) == "us-ascii";
        charset = eightBit && byDefault ? (IsValidUtf8(body) ? "UTF-8" : "ISO-8859-1") : storedCharset;
        if (HasOverlongLine(body) || (eightBit && !eightBitMime)) {
            encoding = "quoted-printable";
            body = QuotedPrintable(body);
        } else if (eightBit) {
            encoding = "8bit";
        }
    }
    std::string body, charset, encoding;
};

// A content type with a well-formed parameter list, whatever the stored type ends with.
std::string ContentType(const std::string& type, const TextPart& part) {
    std::string shown = Trim(SingleLine(type));
    if (!shown.ends_with(';')) shown += ';';
    return "Content-Type: " + shown + " charset=\"" + SingleLine(part.charset) + "\"" + kEol +
           (part.encoding.empty() ? std::string() : "Content-Transfer-Encoding: " + part.encoding + kEol) + kEol;
}
std::string MultipartHeader(const std::string& kind, std::int32_t number) {
    return kind + kEol + "            boundary=\"" + Boundary(number) + "\"" + kEol;
}

}  // namespace

void SmtpControl::ComposeMessage() {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    send_.messageData = true;
    Enter(DialogueState::Message);
    events_.Status(StatusSendingMessage, std::string(kSendingMessage));
    if (!WriteMessage()) return AbandonAttachments();
    send_.moment.reset();
    Transmit(crlf + "." + crlf, 1);  // end of data: exempt from the transparency rule
    Enter(DialogueState::EndOfData);
}

// The octets of the message as RFC 1870 counts them, composed but not sent; nothing when an
// attachment's size cannot be known.
std::optional<std::uint64_t> SmtpControl::MessageSize() {
    events_.Mute(true);
    send_.measured = 0;
    send_.measureFailed = false;
    const bool written = WriteMessage();
    // The line end before the end-of-data dot is the message's last; the dot line is not.
    const std::uint64_t size = *send_.measured + catalogue::kCrLf.size();
    send_.measured.reset();
    events_.Mute(false);
    if (!written || send_.measureFailed) return std::nullopt;
    return size;
}

// Everything between the 354 and the end-of-data line; false when the attachments failed.
bool SmtpControl::WriteMessage() {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    SendHeaderBlock();

    if (IsBlank(settings_.textCharSet)) settings_.textCharSet = "us-ascii";
    if (IsBlank(settings_.styledTextCharSet)) settings_.styledTextCharSet = "us-ascii";
    const TextPart plain(settings_.messageText.ToText(), settings_.textCharSet, connection_.eightBitMime);
    const TextPart styled(settings_.messageStyledText.ToText(), settings_.styledTextCharSet, connection_.eightBitMime);
    const bool P = !plain.body.empty(), S = !styled.body.empty(), F = send_.filesAttached;

    const auto [n1, n2] = DrawBoundaryNumbers(Moment().boundarySeed);
    if (S && IsBlank(settings_.styledTextContentType)) settings_.styledTextContentType = "text/html;";
    if (P && IsBlank(settings_.textContentType)) settings_.textContentType = "text/plain;";
    if (!F && !S) settings_.textContentType = "text/plain;";

    const std::string mimeVersion = "Mime-Version: 1.0 " + crlf;
    if (!F && !S) {
        SendMessageData(mimeVersion + ContentType("text/plain;", plain));
    } else {
        SendMessageData(mimeVersion);
        if (F)
            SendMessageData("Content-Type: " + MultipartHeader("multipart/mixed;", n1) + crlf);
        else if (P)
            SendMessageData("Content-Type: " + MultipartHeader("multipart/alternative;", n1) + crlf);
        else
            SendMessageData(ContentType("text/html;", styled));
    }

    if (S)
        events_.ControlState(ControlSendingStyledText);
    else if (P)
        events_.ControlState(ControlSendingPlainText);

    const auto sendAlternative = [&](std::int32_t boundary) {
        SendMessageData(Delimiter(boundary));
        SendMessageData(ContentType(settings_.textContentType, plain));
        SendMessageData(plain.body + crlf);
        SendMessageData(Delimiter(boundary));
        SendMessageData(ContentType(settings_.styledTextContentType, styled));
        SendMessageData(styled.body + crlf);
    };
    if (!F) {
        if (P && S) {
            sendAlternative(n1);
            SendMessageData(Closing(n1));
        } else if (P) {
            SendMessageData(plain.body + crlf + crlf);
        } else if (S) {
            SendMessageData(styled.body + crlf);
        }
    } else {
        if (P && S) {
            SendMessageData(Delimiter(n1));
            SendMessageData("Content-Type: " + MultipartHeader("multipart/alternative;", n2) + crlf);
            sendAlternative(n2);
            SendMessageData(Closing(n2) + crlf);
        } else if (P) {
            SendMessageData(Delimiter(n1));
            SendMessageData(ContentType(settings_.textContentType, plain));
            SendMessageData(plain.body + crlf + crlf);
        } else if (S) {
            SendMessageData(Delimiter(n1));
            SendMessageData(ContentType(settings_.styledTextContentType, styled));
            SendMessageData(styled.body + crlf);
        }
        const std::int16_t result = SendAttachments("--" + Boundary(n1));
        if (result != 0) return false;
        SendMessageData(Closing(n1));
    }
    return true;
}

// The attachment driver stopped: its failure is reported once. When the transaction ended
// meanwhile (a reply during the data), or the connection ended by a failure reported then
// (the server closed it, a socket error), it has been reported already; when the
// connection is gone there is no one to send QUIT to.
void SmtpControl::AbandonAttachments() {
    const RuntimeFailure failure = send_.pendingFailure.value_or(RuntimeFailure(0, ""));
    send_.pendingFailure.reset();
    if (send_.transactionEnded || (Dialogue() == DialogueState::None && !send_.cancel)) return;
    RaiseLastError(failure);
    if (Dialogue() == DialogueState::Message) SendCommand(DialogueState::Quit, std::string(catalogue::kQuit));
}

}  // namespace tolvane
