#pragma once
// One part the host added to the next request besides AttachFiles' files: its content
// (a file, bytes in memory or a reader), the name and content type its headers show, and
// for an inline part its Content-ID. Bytes and readers are shared, so that a part being
// sent keeps them alive when the request's parts are dropped during a yield.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/AttachmentReader.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {

struct SharedReader {
    AttachmentReader read;
    std::optional<std::int64_t> size;  // unknown: the message declares no SIZE
    bool started = false;              // a reader is read once
};

struct AttachmentSource {
    std::string path;                          // a file, or
    std::shared_ptr<const std::string> bytes;  // bytes, or
    std::shared_ptr<SharedReader> reader;      // a reader
    std::string name;
    std::string contentType;  // blank: the one of the name's extension
    std::string contentId;    // "<...>" for an inline part, else empty

    bool Inline() const { return !contentId.empty(); }
};

// The file of AttachFiles' list as a source: its name from the path.
AttachmentSource FileSource(const std::string& path);

// A text/calendar alternative: the calendar's text, the METHOD it declares, and the bytes of
// the attachment that carries it too.
struct CalendarPart {
    std::string text, method;
    std::shared_ptr<const std::string> attached;
};

// What the host added for the next request (AttachData, AddInline, AddCalendar, ...): taken
// by that request when it starts and dropped when it ends. A refused addition refuses it.
struct AddedParts {
    std::vector<AttachmentSource> attachments, inlines;
    std::optional<CalendarPart> calendar;
    std::optional<RuntimeFailure> refusal;
};

inline const AddedParts& NoAddedParts() {
    static const AddedParts kNone;
    return kNone;
}

}  // namespace tolvane
