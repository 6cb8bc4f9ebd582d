#pragma once
// Addresses as the host writes them and as the envelope and the headers carry them. A list
// (MessageTo, CarbonCopies, BlindCarbonCopies, ReplyTo) is split at ";"; each entry is a
// mailbox, or a display name and the mailbox in angle brackets ("Bob <b@example.org>",
// "\"Doe, Jane\" <j@example.org>").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tolvane/smtp/Host.h>

namespace tolvane {

struct NamedAddress {
    std::string name;  // empty when the entry has none; a quoted name without its quotes
    std::string address;
};

// The entries of a ";"-separated list, trimmed; blank ones dropped.
std::vector<std::string> ListEntries(std::string_view list);

// The entry, trimmed, taken apart: nothing when it holds a control character, its angle
// brackets or quotes are unbalanced, or text follows the ">".
std::optional<NamedAddress> ParseEntry(std::string_view entry);

// The address of each entry; an entry that cannot be taken apart as it stands, trimmed.
std::vector<std::string> EntryAddresses(std::string_view list);

// The address of the list's first entry, as the envelope announces it.
std::string FirstAddress(std::string_view list);

// What an address is for: the sender's own (a mailbox alone), an entry of a list of the
// headers (a display name allowed), or a recipient's (the bare "postmaster" too, which
// every server takes: RFC 5321, 4.5.1).
enum class AddressUse { Sender, Listed, Recipient };

// The first entry of the list (for a sender: the trimmed text) that cannot be sent for this
// use: one whose address is no RFC 5321 mailbox, or that could change the command or header
// line it goes into.
std::optional<std::string> InvalidEntry(std::string_view list, AddressUse use);

// An address as the envelope and the headers carry it: trimmed; with `utf8` (the server took
// SMTPUTF8) as it is, else a domain outside ASCII as its A-label, as the host converts it
// (the control itself knows no IDNA tables). Nothing when it cannot be sent: a local part
// outside ASCII without SMTPUTF8, or a domain the host cannot convert.
std::optional<std::string> WireAddress(const std::string& address, bool utf8, Host& host);

}  // namespace tolvane
