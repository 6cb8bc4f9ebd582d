// smtpsend: sends one message through the Smtp control; see cli/Options.cpp for the options.
#include <sys/prctl.h>

#include <cstdio>

#include "cli/Options.h"
#include "cli/Output.h"

#include "cli/SendSession.h"

int main(int argc, char** argv) {
    using namespace tolvane::cli;
    // The process holds a password or token: no core dump, no ptrace or /proc/PID/mem by
    // other processes of the same user.
    prctl(PR_SET_DUMPABLE, 0);
    SetUpStandardOutput();
    UsageError error;
    const auto options = ParseOptions(argc, argv, error);
    if (!options) {
        PrintError(UsageErrorText(error));
        return kUsage;
    }
    if (options->help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options->version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    return RunSendSession(*options);
}
