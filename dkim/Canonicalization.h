#pragma once
// DKIM canonicalization (RFC 6376, 3.4): what a signer hashes of a header field and of the
// body. The body is canonicalized as it streams: a text may end anywhere in a line, and only a
// run of empty lines is held back (the body's trailing empty lines are not hashed).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "message/BodyDigest.h"

namespace tolvane {

enum class Canonicalization { Simple, Relaxed };

// Canonicalizes the body octets it is given (CR LF lines) into `next`; Finish ends the body.
// The octets go to `next` in blocks from a buffer of bounded size, a long run that needs no
// change straight from the caller's text.
class CanonicalBody final : public Digest {
public:
    CanonicalBody(Canonicalization mode, Digest& next);
    void Update(std::string_view octets) override;
    void UpdateLine(std::string_view line) override;
    // Room at the buffer's end: a line composed there that canonicalization keeps as it is
    // joins the buffer where it lies.
    std::span<char> Room(std::size_t bytes) override;
    // A last line without its CR LF gets one; the held empty lines are dropped; an empty body
    // is one CR LF in simple canonicalization, nothing in relaxed.
    void Finish();

private:
    bool Clean() const { return !heldCr_ && !heldBlanks_ && !lineHasText_; }
    bool InRoom(std::string_view octets) const;
    void Emit(std::string_view octets);
    void EmitHeldLines();
    void Flush();
    void Hash(std::string_view octets);

    Canonicalization mode_;
    Digest& next_;
    std::string buffer_;  // fixed size; its first used_ octets wait for `next`
    std::size_t used_ = 0;
    std::string spill_;  // a text from the room that must be changed, moved out of the buffer's way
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
