#pragma once
// DKIM canonicalization (RFC 6376, 3.4): what a signer hashes of a header field and of the
// body. The body is canonicalized as it streams: a text may end anywhere in a line, and only a
// run of empty lines is held back (the body's trailing empty lines are not hashed).
#include <cstdint>
#include <string>
#include <string_view>

#include "message/BodyDigest.h"

namespace tolvane {

enum class Canonicalization { Simple, Relaxed };

// Canonicalizes the body octets it is given (CR LF lines) into `next`; Finish ends the body.
class CanonicalBody final : public Digest {
public:
    CanonicalBody(Canonicalization mode, Digest& next) : mode_(mode), next_(next) {}
    void Update(std::string_view octets) override;
    // A last line without its CR LF gets one; the held empty lines are dropped; an empty body
    // is one CR LF in simple canonicalization, nothing in relaxed.
    void Finish();

private:
    void Emit(std::string_view octets);
    void EmitHeldLines();
    void Flush();

    Canonicalization mode_;
    Digest& next_;
    std::string out_;
    std::uint64_t heldEmptyLines_ = 0;
    std::uint64_t hashed_ = 0;
    bool lineHasText_ = false;  // something of the current line went out
    bool heldCr_ = false;       // a CR whose LF may follow
    bool heldBlanks_ = false;   // relaxed: blanks whose fate the rest of the line decides
};

// One header field ("Name: value" with its folding, with or without the CR LF that ends it),
// as it is hashed, without its final CR LF: as it stands (simple), or with its name in lower
// case, unfolded, every run of blanks one space, none around the colon or at the end (relaxed).
std::string CanonicalHeader(std::string_view field, Canonicalization mode);

}  // namespace tolvane
