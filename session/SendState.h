#pragma once
// The state of one send request, from SendMessage or SendMessageWithFiles until the next:
// the recipients, the attachments, the flags that the host's calls and the composition set,
// the message's transfer (cancel flag, percentages, open file), and what the request has
// come to.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "attach/Transfer.h"
#include "dkim/Signature.h"
#include "message/MessageWriter.h"
#include "modules/ServerList.h"

namespace tolvane {

// What a send request came to, raised once as the Outcome event (OutcomeConstants).
struct RequestOutcome {
    std::int32_t kind = 0;
    std::int32_t number = 0;
    std::string text;
};

// The request apart from its transfer: set aside while a request made meanwhile is checked.
struct RequestState {
    std::vector<ServerEntry> servers;         // ServerName's entries, each with its port
    std::size_t server = 0;                   // the one being tried
    std::vector<std::string> recipientList;   // element 0 empty and never sent
    std::int32_t recipientIndex = 0;          // the next element to announce
    std::vector<std::string> attachmentList;  // element 0 empty; written by AttachFiles
    bool filesAttached = false;
    AddedParts parts;                        // added for this request; dropped when it ends
    bool messageData = false;                // the message without files is being sent
    bool transactionEnded = false;           // SendComplete raised
    std::int32_t accepted = 0, refused = 0;  // recipients, as their RCPT TOs were answered
    std::optional<RequestOutcome> outcome;   // the first thing known to end the request
    std::optional<MessageMoment> moment;     // of the message being counted or sent
    std::optional<DkimSigning> dkim;         // what the request signs with, checked before connecting
    std::string dkimSignature;               // the message's DKIM-Signature field, made before MAIL FROM

    // The recipient list's entries, after element 0.
    std::span<const std::string> Recipients() const {
        if (recipientList.empty()) return {};
        return std::span<const std::string>(recipientList).subspan(1);
    }
};

struct SendState : RequestState {
    Transfer transfer;
};

}  // namespace tolvane
