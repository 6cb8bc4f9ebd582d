#pragma once
// The server's extensions, read from the lines of its EHLO reply after the first
// ("250-STARTTLS", "250 AUTH PLAIN LOGIN"; "AUTH=PLAIN" as old servers write it).
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

bool OffersExtension(std::string_view ehloReply, std::string_view keyword);
// The mechanisms of the AUTH extension, upper case, in the order offered.
std::vector<std::string> AuthMechanisms(std::string_view ehloReply);

}  // namespace tolvane
