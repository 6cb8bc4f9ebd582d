// The message: the header block, then the MIME structure: the MIME header lines, the text
// parts and the attachments (the end-of-data line or the last BDAT chunk is the transport's).
// Three facts choose one of eight shapes:
//   P plain text present, S styled text present, F files attached.
//   1 (none)  text/plain, empty body     5 F      multipart/mixed, files only
//   2 P       text/plain                 6 F P    mixed: plain, files
//   3 S       text/html                  7 F S    mixed: styled, files
//   4 P S     multipart/alternative      8 F P S  mixed: alternative(plain, styled), files
// Added parts extend them: attachments (and inline parts without S) go where the files go,
// after them (F stands for all of these); with S, inline parts make the styled text
// multipart/related(html, inline parts); a calendar is one more alternative, after the
// texts (and its .ics is one of the attachments). The boundaries are numbered by nesting:
// the outermost multipart takes N1, the next N2, a related inside both N3.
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
// RFC 2387: a related body names the type of its root, the styled text.
std::string RelatedHeader(const std::string& rootType, std::int32_t number) {
    const std::string type = Trim(SingleLine(rootType.substr(0, rootType.find(';'))));
    return MultipartHeader("multipart/related; type=" + QuotedString(type) + ";", number);
}

}  // namespace

ContentSettings ComposedContent(const Settings& settings, bool mixed) {
    const bool P = !settings.messageText.ToText().empty(), S = !settings.messageStyledText.ToText().empty();
    const auto orDefault = [](const std::string& stored, const char* fallback) {
        return IsBlank(stored) ? std::string(fallback) : stored;
    };
    ContentSettings content{settings.textContentType, settings.styledTextContentType,
                            orDefault(settings.textCharSet, "us-ascii"),
                            orDefault(settings.styledTextCharSet, "us-ascii")};
    if (S) content.styledTextContentType = orDefault(settings.styledTextContentType, "text/html;");
    if (P) content.textContentType = orDefault(settings.textContentType, "text/plain;");
    if (!mixed && !S) content.textContentType = "text/plain;";
    return content;
}

bool MixedMessage(const Composition& message) {
    const bool S = !message.settings.messageStyledText.ToText().empty();
    return message.filesAttached || !message.parts.attachments.empty() || (!S && !message.parts.inlines.empty());
}

bool SevenBitMessage(const Composition& message) {
    const Settings& settings = message.settings;
    if (!IsAscii(settings.messageText.ToText()) || !IsAscii(settings.messageStyledText.ToText())) return false;
    if (message.parts.calendar && !IsAscii(message.parts.calendar->text)) return false;
    if (!settings.encodeFlag) return true;
    const auto asciiName = [](const AttachmentSource& source) { return IsAscii(source.name); };
    const AddedParts& parts = message.parts;
    return std::all_of(parts.attachments.begin(), parts.attachments.end(), asciiName) &&
           std::all_of(parts.inlines.begin(), parts.inlines.end(), asciiName) &&
           (!message.filesAttached ||
            std::all_of(message.attachments.begin(), message.attachments.end(),
                        [](const std::string& path) { return IsAscii(AttachmentName(path)); }));
}

bool WriteMessage(const Composition& message, MessageSink& sink, SmtpEvents& events, Host& host, Transfer& transfer) {
    using namespace catalogue;
    const std::string crlf(kCrLf);
    const Settings& settings = message.settings;
    const AddedParts parts = message.parts;  // a copy: the request's parts may go during a yield
    sink.Write(HeaderBlock(message, host));

    const bool M = MixedMessage(message);
    const ContentSettings content = ComposedContent(settings, M);
    const TextPart plain(settings.messageText.ToText(), content.textCharSet, message.eightBitMime);
    const TextPart styled(settings.messageStyledText.ToText(), content.styledTextCharSet, message.eightBitMime);
    const std::optional<TextPart> calendar =
        parts.calendar ? std::optional<TextPart>(std::in_place, parts.calendar->text, "UTF-8", message.eightBitMime)
                       : std::nullopt;
    const bool P = !plain.body.empty(), S = !styled.body.empty(), C = calendar.has_value();
    const bool R = S && !parts.inlines.empty();
    const int alternatives = int{P} + int{S} + int{C};
    const auto numbers = DrawBoundaryNumbers(message.moment.boundarySeed);
    std::size_t level = 0;
    const auto nextBoundary = [&] { return numbers[level++]; };
    AttachmentWriter attachments(sink, events, host, transfer, settings.encodeFlag, message.eightBitMime);

    const std::string mimeVersion = "Mime-Version: 1.0 " + crlf;
    const std::int32_t n1 = M || alternatives >= 2 || R ? nextBoundary() : 0;
    if (!M && !S) {
        sink.Write(mimeVersion + ContentType("text/plain;", plain));
    } else {
        sink.Write(mimeVersion);
        if (M)
            sink.Write("Content-Type: " + MultipartHeader("multipart/mixed;", n1) + crlf);
        else if (alternatives >= 2)
            sink.Write("Content-Type: " + MultipartHeader("multipart/alternative;", n1) + crlf);
        else if (R)
            sink.Write("Content-Type: " + RelatedHeader(content.styledTextContentType, n1) + crlf);
        else
            sink.Write(ContentType("text/html;", styled));
    }
    sink.BodyBegins();

    if (S)
        events.ControlState(ControlSendingStyledText);
    else if (P)
        events.ControlState(ControlSendingPlainText);

    // The styled text and its inline parts, inside the related body numbered `boundary`.
    const auto sendRelated = [&](std::int32_t boundary) {
        sink.Write(Delimiter(boundary));
        sink.Write(ContentType(content.styledTextContentType, styled));
        sink.Write(styled.body + crlf);
        if (attachments.SendInlineParts(parts.inlines, "--" + Boundary(boundary)) != 0) return false;
        sink.Write(Closing(boundary));
        return true;
    };
    // The styled text as one part of a multipart body: a related body of its own when it
    // has inline parts.
    const auto sendStyled = [&] {
        if (!R) {
            sink.Write(ContentType(content.styledTextContentType, styled));
            sink.Write(styled.body + crlf);
            return true;
        }
        const std::int32_t boundary = nextBoundary();
        sink.Write("Content-Type: " + RelatedHeader(content.styledTextContentType, boundary) + crlf);
        if (!sendRelated(boundary)) return false;
        sink.Write(crlf);
        return true;
    };
    const auto sendCalendar = [&] {
        sink.Write(ContentType("text/calendar; method=" + parts.calendar->method + ";", *calendar));
        sink.Write(calendar->body + crlf);
    };
    const auto sendAlternative = [&](std::int32_t boundary) {
        if (P) {
            sink.Write(Delimiter(boundary));
            sink.Write(ContentType(content.textContentType, plain));
            sink.Write(plain.body + crlf);
        }
        if (S) {
            sink.Write(Delimiter(boundary));
            if (!sendStyled()) return false;
        }
        if (C) {
            sink.Write(Delimiter(boundary));
            sendCalendar();
        }
        return true;
    };
    if (!M) {
        if (alternatives >= 2) {
            if (!sendAlternative(n1)) return false;
            sink.Write(Closing(n1));
        } else if (P) {
            sink.Write(plain.body + crlf + crlf);
        } else if (R) {
            if (!sendRelated(n1)) return false;
        } else if (S) {
            sink.Write(styled.body + crlf);
        }
    } else {
        if (alternatives >= 2) {
            sink.Write(Delimiter(n1));
            const std::int32_t n2 = nextBoundary();
            sink.Write("Content-Type: " + MultipartHeader("multipart/alternative;", n2) + crlf);
            if (!sendAlternative(n2)) return false;
            sink.Write(Closing(n2) + crlf);
        } else if (P) {
            sink.Write(Delimiter(n1));
            sink.Write(ContentType(content.textContentType, plain));
            sink.Write(plain.body + crlf + crlf);
        } else if (S) {
            sink.Write(Delimiter(n1));
            if (!sendStyled()) return false;
        } else if (C) {
            sink.Write(Delimiter(n1));
            sendCalendar();
        }
        std::vector<AttachmentSource> mixed = parts.attachments;
        if (!S) mixed.insert(mixed.end(), parts.inlines.begin(), parts.inlines.end());
        if (attachments.SendAttachments(message.attachments, mixed, "--" + Boundary(n1)) != 0) return false;
        sink.Write(Closing(n1));
    }
    sink.End();
    return true;
}

}  // namespace tolvane
