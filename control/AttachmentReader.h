#pragma once
// A host's reader of an attachment, for content that is not in a file or in memory: the
// control calls it as the part is sent, on the host's thread, never before (the SIZE count
// does not read it) and never again once it has ended.
//
// It writes up to `room.size()` bytes into `room` and returns how many; 0 when the content
// has ended; kReaderPending when nothing is there yet (the control yields to the host and
// asks again; a CancelSend meanwhile stops it); any other negative number, or an exception,
// fails the message with LastError 57 "Device I/O error".
#include <cstdint>
#include <functional>
#include <span>

namespace tolvane {

using AttachmentReader = std::function<std::int64_t(std::span<unsigned char> room)>;
inline constexpr std::int64_t kReaderPending = -2;

}  // namespace tolvane
