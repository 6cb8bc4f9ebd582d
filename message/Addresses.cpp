/*
 * Splits address lists, takes entries apart and checks them for the envelope and the headers.
 * ListEntries cuts a list at semicolons and ParseEntry separates name from address; the functions
 * below combine the two. InvalidEntry judges entries and reports the first bad one, while
 * EntryAddresses and FirstAddress reject nothing and pass on what they cannot take apart.
 * WireAddress works on a bare address, so a display name has to be taken off first.
 */
#include "message/Addresses.h"

#include <algorithm>

#include "message/HeaderField.h"
#include "modules/Mailbox.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes are negative and would count as control characters
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
}

// Quotes that a backslash does not take as they are come in pairs.
bool QuotesBalanced(std::string_view text) {
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            open = !open;
    }
    return !open;
}

bool IsValidAddress(std::string_view text, AddressUse use) {
    const auto entry = use == AddressUse::Sender ? std::optional(NamedAddress{"", Trim(text)}) : ParseEntry(text);
    if (!entry) return false;
    if (use == AddressUse::Recipient && ToLower(entry->address) == "postmaster") return true;
    return IsSafeAddress(entry->address) && IsMailbox(entry->address);
}

}  // namespace

std::vector<std::string> ListEntries(std::string_view list) {
    std::vector<std::string> entries;
    // A missing semicolon is capped to the list's size, so start then passes the size and the loop
    // ends. For "a;" a last round runs with start at 2, where the empty piece is dropped.
    for (std::size_t start = 0; start <= list.size();) {
        const auto end = std::min(list.find(';', start), list.size());
        if (std::string entry = Trim(list.substr(start, end - start)); !entry.empty()) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

std::optional<NamedAddress> ParseEntry(std::string_view text) {
    const std::string entry = Trim(text);
    if (HasControl(entry)) return std::nullopt;
    if (entry.find_first_of("<>") == std::string::npos) return NamedAddress{"", entry};
    const auto open = entry.rfind('<');
    if (open == std::string::npos || entry.back() != '>') return std::nullopt;
    // Leaves out both brackets: in "Bob <b@x>" open is 4 and the size 9, so 3 characters are
    // taken, "b@x".
    std::string address = entry.substr(open + 1, entry.size() - open - 2);
    std::string name = Trim(entry.substr(0, open));
    if (address.find('>') != std::string::npos) return std::nullopt;
    // Tested before the bracket check, because a quoted name may hold angle brackets that an
    // unquoted one may not.
    if (IsQuotedString(name)) return NamedAddress{Unquoted(name), std::move(address)};
    if (name.find_first_of("<>") != std::string::npos || !QuotesBalanced(name)) return std::nullopt;
    return NamedAddress{std::move(name), std::move(address)};
}

std::vector<std::string> EntryAddresses(std::string_view list) {
    std::vector<std::string> addresses;
    for (const std::string& entry : ListEntries(list)) {
        const auto named = ParseEntry(entry);
        addresses.push_back(named ? named->address : entry);
    }
    return addresses;
}

std::string FirstAddress(std::string_view list) {
    const auto addresses = EntryAddresses(list);
    return addresses.empty() ? std::string() : addresses.front();
}

std::optional<std::string> InvalidEntry(std::string_view list, AddressUse use) {
    // A blank sender still makes one entry and is checked, whereas a list without entries has
    // nothing to fail.
    const auto entries = use == AddressUse::Sender ? std::vector<std::string>{Trim(list)} : ListEntries(list);
    const auto invalid =
        std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return !IsValidAddress(e, use); });
    if (invalid == entries.end()) return std::nullopt;
    return *invalid;
}

std::optional<std::string> WireAddress(const std::string& address, bool utf8, Host& host) {
    std::string trimmed = Trim(address);
    if (IsAscii(trimmed) || utf8) return trimmed;
    const auto at = trimmed.rfind('@');
    // Only the domain has an ASCII form, so a local part outside ASCII ends the attempt here.
    if (at == std::string::npos || !IsAscii(trimmed.substr(0, at))) return std::nullopt;
    const auto domain = host.AsciiDomain(trimmed.substr(at + 1));
    // The host's answer is checked again, since it goes into a command or header line.
    if (!domain || domain->empty() || !IsAscii(*domain) || !IsSafeAddress(*domain)) return std::nullopt;
    return trimmed.substr(0, at + 1) + *domain;
}

}  // namespace tolvane
