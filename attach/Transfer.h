#pragma once
// What a message's transfer shares with the host's calls that come during its yields: the
// cancel flag (CancelSend sets it), the percentages behind PercentageSent (the end of a
// connection sets them back to 0), the part content an encoder has open (CancelSend closes
// it), and the failure the attachment driver leaves for the composition to report.
#include <cstdint>
#include <optional>

#include <tolvane/smtp/RuntimeFailure.h>
#include "attach/PartContent.h"

namespace tolvane {

struct Transfer {
    bool cancel = false;
    std::int32_t currentPercentage = 0, previousPercentage = 0;
    PartContent content;
    std::optional<RuntimeFailure> pendingFailure;
};

}  // namespace tolvane
