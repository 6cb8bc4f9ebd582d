#pragma once
// The A-labels the hosts must give for domains outside ASCII (IDNA 2008, non-transitional:
// "ß" stays a letter of its own), and nothing for a name that has none.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline const std::vector<std::pair<std::string, std::optional<std::string>>> kAsciiDomains = {
    {"b\xC3\xBC"
     "cher.example",
     "xn--bcher-kva.example"},
    {"stra\xC3\x9F"
     "e.example",
     "xn--strae-oqa.example"},
    {"\xE6\x97\xA5\xE6\x9C\xAC.example", "xn--wgv71a.example"},
    {"bad\xFF.example", std::nullopt},
};

}  // namespace tolvane::testing
