/*
 * Repairs line ends and doubles leading dots in a message that arrives in pieces cut anywhere.
 * Each sink first checks whether a piece can pass as it stands, and copies it into its own buffer
 * only if not. What spans two pieces is kept in one flag: a held CR, or being at a line start.
 */
#include "codec/WireData.h"

#include <cstring>

namespace tolvane {
namespace {

const char* Find(const char* from, const char* to, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
}

// Whether every CR and LF stands in a CR LF pair; checked with memchr and without copying:
// the common case.
bool CrLfOnly(std::string_view text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        const char* lf = Find(at, end, '\n');
        if (!lf) return Find(at, end, '\r') == nullptr;
        // The search stops before the CR that belongs to this LF, so "a\r\r\n" fails on its first
        // CR.
        if (lf == at || lf[-1] != '\r' || Find(at, lf - 1, '\r')) return false;
        at = lf + 1;
    }
}

}  // namespace

std::string CrLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\r\n";
    }
    return out;
}

void CanonicalLines::Write(std::string_view text, Kind kind) {
    if (text.empty()) return;
    // With "a\r" and then "\nb", the first call passes "a" and holds the CR; the second writes CR
    // LF, drops the "\n" and passes "b".
    if (heldCr_) {
        heldCr_ = false;
        next_.Write("\r\n", Kind::Text);
        if (text.front() == '\n') text.remove_prefix(1);
        if (text.empty()) return;
    }
    if (kind == Kind::EncodedLine || (text.back() != '\r' && CrLfOnly(text))) return next_.Write(text, kind);
    heldCr_ = text.back() == '\r';
    if (heldCr_) text.remove_suffix(1);
    out_ = CrLfLineEnds(text);
    if (!out_.empty()) next_.Write(out_, Kind::Text);
}

void CanonicalLines::End() {
    if (heldCr_) {
        heldCr_ = false;
        next_.Write("\r\n", Kind::Text);
    }
    next_.End();
}

void DotStuffing::Write(std::string_view text, Kind kind) {
    if (text.empty()) return;
    bool start = lineStart_;
    // Updated before either way out, so that a "." opening the next text is doubled even when this
    // text passes unchanged.
    lineStart_ = text.back() == '\n';
    if (kind == Kind::EncodedLine || (!(start && text.front() == '.') && text.find("\n.") == std::string_view::npos))
        return next_.Write(text, kind);
    out_.clear();
    out_.reserve(text.size() + text.size() / 64 + 2);
    for (const char c : text) {
        if (start && c == '.') out_ += '.';
        out_ += c;
        start = c == '\n';
    }
    next_.Write(out_, Kind::Text);
}

}  // namespace tolvane
