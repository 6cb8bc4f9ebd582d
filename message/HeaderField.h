#pragma once
// Header fields as every reader reads them back exactly. One routine writes each field line:
//   - folded at white space (RFC 5322, 2.2.3): lines aim at 78 octets where a blank allows,
//     and never exceed 998;
//   - display names as RFC 5322 phrases: as given when they hold no special, a quoted string
//     when they do;
//   - text that is not ASCII as RFC 2047 encoded words, in lines of at most 76 characters.
// ASCII text that needs none of this goes out byte for byte as it is.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/EncodedWords.h"

namespace tolvane {

// "Name: value" with its CR LF, folded; nothing when a run without blanks would make a line
// longer than 998 octets. `limit` is the length a line aims at.
std::optional<std::string> FoldedField(std::string_view name, std::string_view value, std::size_t limit = 78);

// "Name: value; parameter; ..." with its CR LF: each parameter whole on a line where it fits
// within 78 octets (on the line before when there is room), a longer one folded at its own
// blanks; nothing when a line would pass 998 octets.
std::optional<std::string> ParameterField(std::string_view name, std::string_view value,
                                          const std::vector<std::string>& parameters);

// A whole header line as the host wrote it, folded the same way.
std::optional<std::string> FoldedLine(std::string_view line);

// A field of unstructured text (Subject, X-Mailer): the text as it is when it is ASCII and
// folds, otherwise encoded words. `encodeLookalikes` also encodes ASCII text that holds
// "=?", which a reader would otherwise decode as an encoded word. With `rawUtf8` (the server
// took SMTPUTF8: RFC 6532 headers) valid UTF-8 counts as plain text.
std::string TextField(std::string_view name, std::string_view text, std::string_view fallbackCharset,
                      bool encodeLookalikes = false, bool rawUtf8 = false);

// A display name as an RFC 5322 phrase: as it is, quoted when it holds any of
// ()<>[]:;@\,." (with " and \ escaped), encoded words when it is not ASCII (with `rawUtf8`:
// when it is not valid UTF-8), the first fitting after `firstLineUsed` characters ("From: ").
std::string Phrase(std::string_view name, std::string_view fallbackCharset, bool rawUtf8 = false,
                   std::size_t firstLineUsed = 6);

// A field whose value holds encoded words (a phrase among them): folded in lines of at most
// 76 characters.
std::string FieldWithWords(std::string_view name, std::string_view value);

bool IsAscii(std::string_view text);

}  // namespace tolvane
