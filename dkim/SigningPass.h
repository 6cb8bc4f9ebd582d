#pragma once
#include <optional>
#include <string>

#include <tolvane/smtp/Host.h>
#include "dkim/Signature.h"
#include "message/MessageWriter.h"

namespace tolvane {

// The message's DKIM-Signature field: the message composed once more, front to back, its
// header section kept (it is small) and its body canonicalized into SHA-256 as it streams,
// attachments read from their files as the send reads them, with its yields but no events;
// without dot-stuffing, for DKIM signs the message and not its transport. Nothing when the
// attachment driver stopped: cancelled (`transfer`'s cancel flag), or failed (its pending
// failure holds why).
std::optional<std::string> DkimSignatureFor(const Composition& message, Host& host, const DkimSigning& signing,
                                            Transfer& transfer);

}  // namespace tolvane
