#include "dkim/Canonicalization.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

namespace tolvane {
namespace {

bool IsBlankOctet(char c) { return c == ' ' || c == '\t'; }

// Whether an octet of the text is at most ' ': a blank, or a control octet that the exact
// path then reads. Eight octets at a time (a byte below 0x21 sets its high bit in
// `word - 0x21...` where it was clear in `word`).
bool HasOctetUpToSpace(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
    const auto below = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        return ((word - 0x21 * kOnes) & ~word & kHighBits) != 0;
    };
    if (text.size() < sizeof(std::uint64_t))
        return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    for (std::size_t at = 0; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t))
        if (below(at)) return true;
    return below(text.size() - sizeof(std::uint64_t));
}

// A line's text (without its CR LF) that canonicalization keeps as it is: any but an empty
// one (held), and in relaxed canonicalization one without blanks.
bool KeptAsIs(std::string_view text, bool relaxed) { return !text.empty() && !(relaxed && HasOctetUpToSpace(text)); }

// The length of the whole lines at the text's front that canonicalization keeps as they are.
std::size_t KeptLines(std::string_view text, bool relaxed) {
    std::size_t kept = 0;
    for (;;) {
        const std::size_t cr = text.find('\r', kept);
        if (cr == std::string_view::npos || cr + 1 == text.size() || text[cr + 1] != '\n' ||
            !KeptAsIs(text.substr(kept, cr - kept), relaxed))
            return kept;
        kept = cr + 2;
    }
}

constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::size_t kRoomBytes = 64 * 1024;  // as much as MessageSink::Room lends
constexpr std::size_t kHashDirectlyAt = 4 * 1024;

}  // namespace

CanonicalBody::CanonicalBody(Canonicalization mode, Digest& next)
    : mode_(mode), next_(next), buffer_(kFlushAt + kRoomBytes, '\0') {}

bool CanonicalBody::InRoom(std::string_view octets) const {
    const char* const room = buffer_.data() + used_;
    return !octets.empty() && std::less_equal<const char*>()(room, octets.data()) &&
           std::less<const char*>()(octets.data(), buffer_.data() + buffer_.size());
}

std::span<char> CanonicalBody::Room(std::size_t bytes) {
    if (bytes > buffer_.size() - used_) return {};
    return {buffer_.data() + used_, bytes};
}

// Octets composed in the room are already in place; a long run is hashed where it lies.
void CanonicalBody::Emit(std::string_view octets) {
    if (octets.empty()) return;
    if (octets.data() != buffer_.data() + used_) {
        if (octets.size() >= kHashDirectlyAt) {
            Flush();
            return Hash(octets);
        }
        std::memcpy(buffer_.data() + used_, octets.data(), octets.size());
    }
    used_ += octets.size();
    if (used_ >= kFlushAt) Flush();
}

void CanonicalBody::Flush() {
    Hash({buffer_.data(), used_});
    used_ = 0;
}

void CanonicalBody::Hash(std::string_view octets) {
    if (octets.empty()) return;
    hashed_ += octets.size();
    next_.Update(octets);
}

void CanonicalBody::EmitHeldLines() {
    for (; heldEmptyLines_ > 0; --heldEmptyLines_) Emit("\r\n");
}

// An encoded line ends with its only CR LF (in relaxed canonicalization a CR or LF before it
// would not pass KeptAsIs either).
void CanonicalBody::UpdateLine(std::string_view line) {
    if (Clean() && heldEmptyLines_ == 0 && line.ends_with("\r\n") &&
        KeptAsIs(line.substr(0, line.size() - 2), mode_ == Canonicalization::Relaxed))
        return Emit(line);
    Update(line);
}

void CanonicalBody::Update(std::string_view octets) {
    // What the room holds would be overwritten by what goes out before it.
    if (InRoom(octets)) octets = spill_.assign(octets);
    const bool relaxed = mode_ == Canonicalization::Relaxed;
    std::size_t i = 0;
    while (i < octets.size()) {
        // Whole lines that canonicalization leaves as they are (encoded lines, most text) go
        // out at once; an empty line is held.
        if (Clean()) {
            const std::string_view rest = octets.substr(i);
            if (const std::size_t kept = KeptLines(rest, relaxed); kept > 0) {
                EmitHeldLines();
                Emit(rest.substr(0, kept));
                i += kept;
                continue;
            }
            if (rest.starts_with("\r\n")) {
                ++heldEmptyLines_;
                i += 2;
                continue;
            }
        }
        const char c = octets[i];
        if (heldCr_) {
            heldCr_ = false;
            if (c == '\n') {
                ++i;
                heldBlanks_ = false;
                if (lineHasText_)
                    Emit("\r\n");
                else
                    ++heldEmptyLines_;
                lineHasText_ = false;
                continue;
            }
            if (!lineHasText_) EmitHeldLines();
            if (heldBlanks_) Emit(" ");
            heldBlanks_ = false;
            Emit("\r");  // a CR without its LF is text
            lineHasText_ = true;
        }
        if (c == '\r') {
            heldCr_ = true;
            ++i;
            continue;
        }
        if (relaxed && IsBlankOctet(c)) {
            heldBlanks_ = true;
            ++i;
            continue;
        }
        // A run of text up to the next CR (or blank, relaxed) goes out at once.
        std::size_t end = i + 1;
        while (end < octets.size() && octets[end] != '\r' && !(relaxed && IsBlankOctet(octets[end]))) ++end;
        if (!lineHasText_) EmitHeldLines();
        if (heldBlanks_) Emit(" ");
        heldBlanks_ = false;
        Emit(octets.substr(i, end - i));
        lineHasText_ = true;
        i = end;
    }
}

void CanonicalBody::Finish() {
    if (heldCr_) {
        heldCr_ = false;
        if (!lineHasText_) EmitHeldLines();
        if (heldBlanks_) Emit(" ");
        Emit("\r");
        lineHasText_ = true;
    }
    if (lineHasText_) Emit("\r\n");
    heldEmptyLines_ = 0;
    lineHasText_ = heldBlanks_ = false;
    if (mode_ == Canonicalization::Simple && hashed_ == 0 && used_ == 0) Emit("\r\n");
    Flush();
}

std::string CanonicalHeader(std::string_view field, Canonicalization mode) {
    if (field.ends_with("\r\n")) field.remove_suffix(2);
    if (mode == Canonicalization::Simple) return std::string(field);
    const std::size_t colon = field.find(':');
    std::string name(field.substr(0, colon == std::string_view::npos ? field.size() : colon));
    while (!name.empty() && IsBlankOctet(name.back())) name.pop_back();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string canonical = name + ":";
    if (colon == std::string_view::npos) return canonical;
    bool blanks = false;
    for (const char c : field.substr(colon + 1)) {
        if (c == '\r' || c == '\n' || IsBlankOctet(c)) {
            blanks = true;
            continue;
        }
        if (blanks && canonical.size() > name.size() + 1) canonical += ' ';
        blanks = false;
        canonical += c;
    }
    return canonical;
}

}  // namespace tolvane
