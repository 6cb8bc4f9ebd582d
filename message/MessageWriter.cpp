// The message: the header block, then the MIME structure: the MIME header lines, the text
// parts and the attachments (the end-of-data line or the last BDAT chunk is the transport's).
// Three facts choose one of eight shapes:
//   P plain text present, S styled text present, F files attached.
//   1 (none)  text/plain, empty body     5 F      multipart/mixed, files only
//   2 P       text/plain                 6 F P    mixed: plain, files
//   3 S       text/html                  7 F S    mixed: styled, files
//   4 P S     multipart/alternative      8 F P S  mixed: alternative(plain, styled), files
#include <algorithm>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include "attach/AttachmentWriter.h"
#include "attach/PartHeader.h"
#include "codec/QuotedPrintable.h"
#include "message/Boundary.h"
#include "message/HeaderBlock.h"
#include "message/HeaderField.h"
#include "message/MessageWriter.h"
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

ContentSettings ComposedContent(const Settings& settings, bool filesAttached) {
    const bool P = !settings.messageText.ToText().empty(), S = !settings.messageStyledText.ToText().empty();
    const auto orDefault = [](const std::string& stored, const char* fallback) {
        return IsBlank(stored) ? std::string(fallback) : stored;
    };
    ContentSettings content{settings.textContentType, settings.styledTextContentType,
                            orDefault(settings.textCharSet, "us-ascii"),
                            orDefault(settings.styledTextCharSet, "us-ascii")};
    if (S) content.styledTextContentType = orDefault(settings.styledTextContentType, "text/html;");
    if (P) content.textContentType = orDefault(settings.textContentType, "text/plain;");
    if (!filesAttached && !S) content.textContentType = "text/plain;";
    return content;
}

bool SevenBitMessage(const Composition& message) {
    const Settings& settings = message.settings;
    if (!IsAscii(settings.messageText.ToText()) || !IsAscii(settings.messageStyledText.ToText())) return false;
    if (!message.filesAttached || !settings.encodeFlag) return true;
    return std::all_of(message.attachments.begin(), message.attachments.end(),
                       [](const std::string& path) { return IsAscii(AttachmentName(path)); });
}

bool WriteMessage(const Composition& message, MessageSink& sink, SmtpEvents& events, Host& host, Transfer& transfer) {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    const Settings& settings = message.settings;
    sink.Write(HeaderBlock(message, host));

    const ContentSettings content = ComposedContent(settings, message.filesAttached);
    const TextPart plain(settings.messageText.ToText(), content.textCharSet, message.eightBitMime);
    const TextPart styled(settings.messageStyledText.ToText(), content.styledTextCharSet, message.eightBitMime);
    const bool P = !plain.body.empty(), S = !styled.body.empty(), F = message.filesAttached;
    const auto [n1, n2] = DrawBoundaryNumbers(message.moment.boundarySeed);

    const std::string mimeVersion = "Mime-Version: 1.0 " + crlf;
    if (!F && !S) {
        sink.Write(mimeVersion + ContentType("text/plain;", plain));
    } else {
        sink.Write(mimeVersion);
        if (F)
            sink.Write("Content-Type: " + MultipartHeader("multipart/mixed;", n1) + crlf);
        else if (P)
            sink.Write("Content-Type: " + MultipartHeader("multipart/alternative;", n1) + crlf);
        else
            sink.Write(ContentType("text/html;", styled));
    }
    sink.BodyBegins();

    if (S)
        events.ControlState(ControlSendingStyledText);
    else if (P)
        events.ControlState(ControlSendingPlainText);

    const auto sendAlternative = [&](std::int32_t boundary) {
        sink.Write(Delimiter(boundary));
        sink.Write(ContentType(content.textContentType, plain));
        sink.Write(plain.body + crlf);
        sink.Write(Delimiter(boundary));
        sink.Write(ContentType(content.styledTextContentType, styled));
        sink.Write(styled.body + crlf);
    };
    if (!F) {
        if (P && S) {
            sendAlternative(n1);
            sink.Write(Closing(n1));
        } else if (P) {
            sink.Write(plain.body + crlf + crlf);
        } else if (S) {
            sink.Write(styled.body + crlf);
        }
    } else {
        if (P && S) {
            sink.Write(Delimiter(n1));
            sink.Write("Content-Type: " + MultipartHeader("multipart/alternative;", n2) + crlf);
            sendAlternative(n2);
            sink.Write(Closing(n2) + crlf);
        } else if (P) {
            sink.Write(Delimiter(n1));
            sink.Write(ContentType(content.textContentType, plain));
            sink.Write(plain.body + crlf + crlf);
        } else if (S) {
            sink.Write(Delimiter(n1));
            sink.Write(ContentType(content.styledTextContentType, styled));
            sink.Write(styled.body + crlf);
        }
        AttachmentWriter attachments(sink, events, host, transfer, settings.encodeFlag, message.eightBitMime);
        if (attachments.SendAttachments(message.attachments, "--" + Boundary(n1)) != 0) return false;
        sink.Write(Closing(n1));
    }
    sink.End();
    return true;
}

}  // namespace tolvane
