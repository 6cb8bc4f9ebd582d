#pragma once
// The message writer: the whole message, composed once, front to back, into a sink: the
// header block, the MIME structure with its text parts, and the attachments (through the
// attachment driver). It raises the per-line events of the composition and yields where
// the encoders do; what the sink makes of the bytes (the wire, a count, a digest) is the
// sink's. It reads the stored settings and writes only the request's own transfer state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/SmtpEvents.h>
#include "attach/AttachmentSource.h"
#include "attach/Transfer.h"
#include "codec/MessageSink.h"
#include "control/Settings.h"

namespace tolvane {

// What a message takes from the host: the date and the seeds, taken once per message so that
// counting it for SIZE and sending it give the same bytes.
struct MessageMoment {
    LocalDateTime now;
    std::uint64_t idSeed = 0;  // of the Message-ID, with the control's count of messages
    std::uint64_t sequence = 0;
    std::uint32_t boundarySeed = 0;
};

// The content types and charsets a message declares: the stored ones, or the defaults where
// they are blank (and text/plain for a message without styled text or files, whatever was
// stored).
struct ContentSettings {
    std::string textContentType, styledTextContentType, textCharSet, styledTextCharSet;
};

// Everything one message is composed from.
struct Composition {
    const Settings& settings;
    const MessageMoment& moment;
    const std::vector<std::string>& attachments;  // element 0 empty; read as it stands at each file
    bool filesAttached = false;
    bool eightBitMime = false;                 // the server takes 8-bit text (BODY=8BITMIME declared)
    bool smtputf8 = false;                     // addresses and headers in UTF-8 (SMTPUTF8 declared)
    const AddedParts& parts = NoAddedParts();  // the request's added parts, sent after the files
};

// `mixed`: the message is multipart/mixed (files attached, or parts added that go there).
ContentSettings ComposedContent(const Settings& settings, bool mixed);

// True when the body is multipart/mixed: files attached, or added parts that go there.
bool MixedMessage(const Composition& message);

// True when the message needs no 8BITMIME: every text part holds only ASCII, and so does
// every part's name when the parts are x-uuencoded (their begin lines).
bool SevenBitMessage(const Composition& message);

// Writes the message into `sink` and ends it there; false when the attachment driver stopped
// (the transfer's pending failure holds why, unless it was a cancel).
bool WriteMessage(const Composition& message, MessageSink& sink, SmtpEvents& events, Host& host, Transfer& transfer);

}  // namespace tolvane
