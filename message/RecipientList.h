#pragma once
#include <string>
#include <vector>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// The envelope recipients after MessageTo: element 0 empty, then every entry of the copy
// setting, then every entry of the blind-copy setting, split at ";". Yields to the host once
// per separator.
std::vector<std::string> BuildRecipientList(const std::string& carbonCopies, const std::string& blindCarbonCopies,
                                            Host& host);

}  // namespace tolvane
