#pragma once
#include <string>

#include <tolvane/smtp/Host.h>
#include "message/MessageWriter.h"

namespace tolvane {

// The header block of the message: Date, X-Mailer, X-Sender, the receipt request, the
// priority, the host's extra lines, To, From, Reply-To, Subject and Cc.
std::string HeaderBlock(const Composition& message, Host& host);

}  // namespace tolvane
