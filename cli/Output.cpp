#include "cli/Output.h"

#include <unistd.h>

#include <cstdio>

namespace tolvane::cli {

void SetUpStandardOutput() { std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, 64 * 1024); }

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void FlushLines() { std::fflush(stdout); }

void PrintError(const std::string& text) {
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

}  // namespace tolvane::cli
