#pragma once
// smtpsend's output. Standard output is flushed per line on a terminal and fully buffered
// otherwise (a message's status lines then leave in one write, with its outcome, instead of
// one write each). Standard error stays unbuffered, and standard output is flushed before
// anything goes to it, so the two keep their order when they share a file or a pipe.
#include <string>

namespace tolvane::cli {

// Once, before anything is printed.
void SetUpStandardOutput();
void PrintLine(const std::string& line);
// The end of a message's lines (its outcome, or a retry's line): they leave now.
void FlushLines();
// Text for standard error, as it is (no newline added).
void PrintError(const std::string& text);

}  // namespace tolvane::cli
