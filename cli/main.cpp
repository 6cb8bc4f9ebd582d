// smtpsend: sends one message through the Smtp control; see cli/Options.cpp for the options.
#include <cstdio>

#include "cli/Options.h"

#include "cli/SendSession.h"

int main(int argc, char** argv) {
    using namespace tolvane::cli;
    UsageError error;
    const auto options = ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "smtpsend: %s\n%s", error.message.c_str(), UsageText());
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
