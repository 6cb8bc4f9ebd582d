#pragma once
// The DKIM-Signature header field (RFC 6376, 3.5), written first in the header block: its
// b= signs the chosen header fields as they are sent, canonicalized, then the field itself
// with an empty b=.
#include <string>
#include <string_view>
#include <vector>

#include "dkim/Canonicalization.h"
#include "dkim/SigningKey.h"

namespace tolvane {

struct DkimSigning {
    std::string domain, selector;
    Canonicalization header = Canonicalization::Relaxed, body = Canonicalization::Relaxed;
    std::vector<std::string> headers;  // the names of the fields to sign, in lower case, each once
    SigningKey key;
};

// The fields of a header section (CR LF lines; a line that begins with a blank continues the
// field before it), each with its folding and its CR LF.
std::vector<std::string_view> HeaderFields(std::string_view section);

// The DKIM-Signature field, folded, with its CR LF: for each name of `signing.headers` every
// field of that name in `section` is signed (h= names it once per field); `bodyHash` is the
// SHA-256 of the canonicalized body.
std::string SignatureField(const DkimSigning& signing, std::string_view section, std::string_view bodyHash);

}  // namespace tolvane
