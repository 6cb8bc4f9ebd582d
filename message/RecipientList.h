#pragma once
#include <string>
#include <vector>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// The envelope recipients after the first entry of MessageTo (which the envelope copy of
// MessageTo announces itself): element 0 empty, then MessageTo's further entries, every
// entry of the copy setting and every entry of the blind-copy setting, split at ";", each
// without its display name. Yields to the host once per separator.
std::vector<std::string> BuildRecipientList(const std::string& messageTo, const std::string& carbonCopies,
                                            const std::string& blindCarbonCopies, Host& host);

}  // namespace tolvane
