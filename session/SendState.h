#pragma once
// The state of one send request, from SendMessage or SendMessageWithFiles until the next:
// the recipients, the attachments, the flags that the host's calls and the composition set,
// and the percentages of the progress events.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include "attach/AttachmentFile.h"

namespace tolvane {

// What a message is composed from that the host gives (the date, the seeds): taken once per
// message, so that measuring it for SIZE and sending it give the same bytes.
struct MessageMoment {
    LocalDateTime now;
    std::uint32_t idSeed = 0;  // drawn only for a Message-ID
    std::uint32_t boundarySeed = 0;
};

// What a send request came to, raised once as the Outcome event (OutcomeConstants).
struct RequestOutcome {
    std::int32_t kind = 0;
    std::int32_t number = 0;
    std::string text;
};

struct SendState {
    std::vector<std::string> recipientList;  // element 0 empty and never sent
    std::int32_t recipientIndex = 0;         // the next element to announce
    std::int32_t recipientCount = 0;
    std::vector<std::string> attachmentList;  // element 0 empty; written by AttachFiles
    bool filesAttached = false;
    bool messageData = false;  // the message without files is being sent
    bool cancel = false;
    bool transactionEnded = false;  // SendComplete raised
    std::optional<RequestOutcome> outcome;  // the first thing known to end the request
    std::int32_t currentPercentage = 0, previousPercentage = 0;
    // The attachment file an encoder has open (CancelSend closes it), and the failure the
    // attachment driver leaves for the composition to report.
    AttachmentFile attachmentFile;
    std::optional<RuntimeFailure> pendingFailure;
    std::optional<MessageMoment> moment;  // of the message being measured or sent
    // While the message is measured (SIZE): its octets so far, as RFC 1870 counts them (no
    // end-of-data line, no doubled dots); sending nothing and raising no event.
    std::optional<std::uint64_t> measured;
    bool measureFailed = false;  // an attachment's size could not be known

    // The recipient list's entries, after element 0.
    std::span<const std::string> Recipients() const {
        if (recipientList.empty()) return {};
        return std::span<const std::string>(recipientList).subspan(1);
    }
};

}  // namespace tolvane
