// The parts a host adds to the next request besides AttachFiles' files: attachments from
// memory or from a reader, inline parts, a calendar invitation. Each is checked as it is
// added; one that cannot be sent returns false, and the next request is refused with its
// LastError before connecting, so that no message goes without a part the host asked for.
// The next request takes them when it starts (both SendMessage and SendMessageWithFiles
// send them, after the files) and drops them when it ends.
#include <fstream>
#include <iterator>

#include "attach/AttachmentList.h"
#include "attach/PartRules.h"
#include "control/SmtpControl.h"
#include "message/Calendar.h"
#include "modules/FileName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The first refusal of the parts added is the one the next request reports.
bool Refused(AddedParts& added, RuntimeFailure failure) {
    if (!added.refusal) added.refusal = std::move(failure);
    return false;
}

AttachmentSource BytesSource(const std::string& name, std::string bytes, const std::string& contentType) {
    AttachmentSource source;
    source.name = name;
    source.bytes = std::make_shared<const std::string>(std::move(bytes));
    source.contentType = Trim(contentType);
    return source;
}

}  // namespace

bool SmtpControl::AddPart(AttachmentSource source, bool isInline) {
    auto refusal = RefusalOf(source);
    if (!refusal && isInline) {
        if (const auto id = ContentId(source.contentId))
            source.contentId = *id;
        else
            refusal = RuntimeFailure(catalogue::kContentIdInvalidNumber,
                                     std::string(catalogue::kContentIdInvalid) + ": " + SingleLine(source.contentId));
    }
    if (refusal) return Refused(added_, *refusal);
    (isInline ? added_.inlines : added_.attachments).push_back(std::move(source));
    return true;
}

bool SmtpControl::AttachData(const std::string& name, std::string bytes, const std::string& contentType) {
    return AddPart(BytesSource(name, std::move(bytes), contentType), false);
}

bool SmtpControl::AttachReader(const std::string& name, AttachmentReader reader, std::int64_t size,
                               const std::string& contentType) {
    AttachmentSource source;
    source.name = name;
    source.reader = std::make_shared<SharedReader>();
    source.reader->read = std::move(reader);
    if (size >= 0) source.reader->size = size;
    source.contentType = Trim(contentType);
    return AddPart(std::move(source), false);
}

bool SmtpControl::AddInline(const std::string& path, const std::string& contentId, const std::string& contentType) {
    AttachmentSource source = FileSource(path);
    source.contentType = Trim(contentType);
    source.contentId = contentId;
    return AddPart(std::move(source), true);
}

bool SmtpControl::AddInlineData(const std::string& name, std::string bytes, const std::string& contentId,
                                const std::string& contentType) {
    AttachmentSource source = BytesSource(name, std::move(bytes), contentType);
    source.contentId = contentId;
    return AddPart(std::move(source), true);
}

// The calendar goes as a text/calendar alternative and, as the usual clients expect, as an
// attachment too. A message has one: a second replaces the first.
bool SmtpControl::AddCalendar(const std::string& text, const std::string& name) {
    const auto method = CalendarMethod(text);
    if (!method)
        return Refused(added_, RuntimeFailure(catalogue::kCalendarMethodNumber,
                                              std::string(catalogue::kCalendarMethod) + ": " + SingleLine(name)));
    AttachmentSource attached = BytesSource(name, text, "application/ics");
    if (auto refusal = RefusalOf(attached)) return Refused(added_, *refusal);
    if (added_.calendar)
        std::erase_if(added_.attachments,
                      [&](const AttachmentSource& s) { return s.bytes == added_.calendar->attached; });
    added_.calendar = CalendarPart{text, *method, attached.bytes};
    return AddPart(std::move(attached), false);
}

bool SmtpControl::AddCalendar(const std::string& text) { return AddCalendar(text, "invite.ics"); }

bool SmtpControl::AddCalendarFile(const std::string& path) {
    const auto notFound = [&] {
        return Refused(added_, RuntimeFailure(catalogue::FailFileNotFound,
                                              std::string(catalogue::kFileNotFound) + ": " + SingleLine(path)));
    };
    if (CheckFilePath(path) != 1) return notFound();
    std::ifstream file(Trim(path), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return notFound();
    return AddCalendar(text, Trim(FileNameFromPath(path)));
}

}  // namespace tolvane
