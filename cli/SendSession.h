#pragma once
// One send of smtpsend: creates the control on the Asio runtime, sets it from the options,
// sends, and runs the event loop until the outcome is known and the session is over.
#include "cli/Options.h"

namespace tolvane::cli {

enum ExitStatus { kAccepted = 0, kNotAccepted = 1, kUsage = 2, kTimedOut = 3, kAcceptedPartly = 4 };

ExitStatus RunSendSession(const Options& options);

}  // namespace tolvane::cli
