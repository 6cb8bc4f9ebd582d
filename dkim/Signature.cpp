#include "dkim/Signature.h"

#include <algorithm>
#include <optional>

#include "codec/Base64.h"
#include "message/HeaderField.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::string_view kFieldName = "DKIM-Signature";
constexpr std::size_t kLineAim = 78;

std::string FieldName(std::string_view field) {
    return ToLower(Trim(std::string(field.substr(0, std::min(field.find(':'), field.size())))));
}

std::string_view TagText(Canonicalization mode) { return mode == Canonicalization::Simple ? "simple" : "relaxed"; }

// The base64 text after "b=" at the end of `unsigned_`, folded: the rest of the last line
// filled up to 78 octets, then lines of a blank and 77 characters.
std::string AppendFolded(std::string unsigned_, std::string_view b64) {
    const std::size_t lineStart = unsigned_.rfind('\n') == std::string::npos ? 0 : unsigned_.rfind('\n') + 1;
    std::size_t room = unsigned_.size() - lineStart < kLineAim ? kLineAim - (unsigned_.size() - lineStart) : 0;
    while (!b64.empty()) {
        if (room == 0) {
            unsigned_ += "\r\n ";
            room = kLineAim - 1;
        }
        const std::size_t take = std::min(room, b64.size());
        unsigned_ += b64.substr(0, take);
        b64.remove_prefix(take);
        room -= take;
    }
    return unsigned_ + "\r\n";
}

}  // namespace

std::vector<std::string_view> HeaderFields(std::string_view section) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < section.size()) {
        std::size_t end = start;
        do {
            const std::size_t lf = section.find('\n', end);
            end = lf == std::string_view::npos ? section.size() : lf + 1;
        } while (end < section.size() && (section[end] == ' ' || section[end] == '\t'));
        if (end - start > 2 || section.substr(start, end - start) != "\r\n")
            fields.push_back(section.substr(start, end - start));
        start = end;
    }
    return fields;
}

std::string SignatureField(const DkimSigning& signing, std::string_view section, std::string_view bodyHash) {
    const std::vector<std::string_view> fields = HeaderFields(section);
    std::vector<std::string_view> names;
    std::string signedFields;
    for (const std::string& name : signing.headers) {
        // Of several fields with one name, a verifier takes the last first (RFC 6376, 5.4.2).
        for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
            if (FieldName(*field) != name) continue;
            names.push_back(name);
            signedFields += CanonicalHeader(*field, signing.header) + "\r\n";
        }
    }
    const auto value = [&](std::string_view separator) {
        std::string h;
        for (const std::string_view name : names) h += (h.empty() ? "" : std::string(separator)) + std::string(name);
        return "v=1; a=" + std::string(AlgorithmTag(signing.key.Algorithm())) +
               "; c=" + std::string(TagText(signing.header)) + "/" + std::string(TagText(signing.body)) +
               "; d=" + signing.domain + "; s=" + signing.selector + "; h=" + h + "; bh=" + Base64Text(bodyHash) +
               "; b=";
    };
    // The field folds at the blanks between tags; an h= too long for one line (many fields
    // signed) takes a blank after each ":" as well, which verifiers skip.
    std::optional<std::string> folded = FoldedField(kFieldName, value(":"));
    if (!folded) folded = FoldedField(kFieldName, value(": "));
    std::string unsigned_ = folded.value_or(std::string(kFieldName) + ": " + value(": ") + "\r\n");
    unsigned_.resize(unsigned_.size() - 2);
    const std::string signature = signing.key.Sign(signedFields + CanonicalHeader(unsigned_, signing.header));
    return AppendFolded(std::move(unsigned_), Base64Text(signature));
}

}  // namespace tolvane
