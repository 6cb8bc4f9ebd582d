#pragma once
// The server's extensions, read from the lines of its EHLO reply after the first
// ("250-STARTTLS", "250 AUTH PLAIN LOGIN"; "AUTH=PLAIN" as old servers write it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

bool OffersExtension(std::string_view ehloReply, std::string_view keyword);
// The first parameter of an extension as a number ("SIZE 10485760"); nothing when the
// extension is not offered or has no such parameter (SIZE without a limit).
std::optional<std::uint64_t> ExtensionNumber(std::string_view ehloReply, std::string_view keyword);
// The mechanisms of the AUTH extension, upper case, in the order offered.
std::vector<std::string> AuthMechanisms(std::string_view ehloReply);

}  // namespace tolvane
