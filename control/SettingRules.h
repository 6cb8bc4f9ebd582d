#pragma once
// How a setter stores what it is given (the rules of control/SettingList.cmake). A rule
// returns the value the setting takes, or nothing when the setting keeps what it had; Store
// puts it into its field of Settings. The number rules are inline, for the widget keeps its
// numbers through them too and so reads back what the control took.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <tolvane/smtp/Constants.h>
#include "modules/Secret.h"

namespace tolvane::rules {

template <typename T>
std::optional<T> AsGiven(const T& value) {
    return value;
}

std::optional<std::string> UnlessBlank(const std::string& value);
std::optional<std::string> Trimmed(const std::string& value);
std::optional<std::string> TrimmedUnlessBlank(const std::string& value);
// Trimmed, and only an RFC 2978 name: it goes into a quoted parameter and an encoded word.
std::optional<std::string> CharSetName(const std::string& value);
// Trimmed: a host name, an address literal, or empty for the control's own choice.
std::optional<std::string> HostName(const std::string& value);

// Delivery status notifications (RFC 3461), upper case: "NEVER" alone, or SUCCESS, FAILURE
// and DELAY in any order, each once, separated by commas (blanks around them dropped);
// blank for the server's default.
std::optional<std::string> DsnNotifyList(const std::string& value);
// "FULL" or "HDRS" ("headers" taken for HDRS), any case; blank for the server's choice.
std::optional<std::string> DsnReturnKind(const std::string& value);
// Trimmed printable ASCII of at most 100 characters (RFC 3461, 4.4).
std::optional<std::string> DsnEnvelopeId(const std::string& value);

// List-Unsubscribe's URIs (RFC 2369), trimmed, separated by commas, with or without their
// angle brackets: each a scheme and its text, none holding a control character, a blank, "<"
// or ">" (so none can end the header or add one); blank for none.
std::optional<std::string> UnsubscribeList(const std::string& value);
// "rsa-sha256" or "ed25519-sha256", any case; blank for rsa-sha256.
std::optional<std::string> DkimAlgorithmName(const std::string& value);
// Header field names (letters, digits, "-", "_", ".", at most 100 of them) separated by ":"
// or ",", in lower case, each once; blank for the default list.
std::optional<std::string> DkimHeaderNames(const std::string& value);
// The c= tag: "relaxed" or "simple" for the header, then "/" and the same for the body (a
// single word is the header's, the body's simple, as in c=); blank for relaxed/relaxed.
std::optional<std::string> DkimCanonicalizationTag(const std::string& value);

inline std::optional<bool> Negated(bool value) { return !value; }

using NumberRule = std::optional<std::int32_t> (*)(std::int32_t);

constexpr std::optional<std::int32_t> AnyNumber(std::int32_t value) { return value; }

constexpr std::optional<std::int32_t> NotNegative(std::int32_t value) {
    if (value < 0) return std::nullopt;
    return value;
}

// Below 1 none (0), 1 to 4 as given, 5 and up ignored.
constexpr std::optional<std::int32_t> PriorityLevel(std::int32_t value) {
    if (value < 1) return 0;
    if (value > 4) return std::nullopt;
    return value;
}

constexpr std::optional<std::int32_t> OneElseZero(std::int32_t value) { return value == 1 ? 1 : 0; }

constexpr std::optional<std::int32_t> KnownSecurityMode(std::int32_t value) {
    if (value < SecurityNone || value > SecurityImplicitTls) return std::nullopt;
    return value;
}

// A number kept in a field of another kind: a flag (set unless 0), a text (empty for 0).
inline void Put(bool& field, std::int32_t value) { field = value != 0; }
inline void Put(std::string& field, std::int32_t value) { field = value == 0 ? std::string() : std::to_string(value); }
template <typename T>
void Put(T& field, T value) {
    field = std::move(value);
}

template <typename Field, typename T>
void Store(Field& field, std::optional<T> taken) {
    if (taken) Put(field, std::move(*taken));
}

// A secret takes the rule's text over without leaving a copy behind.
inline void Store(Secret& field, std::optional<std::string> taken) {
    if (taken) field.Replace(std::move(*taken));
}

}  // namespace tolvane::rules
