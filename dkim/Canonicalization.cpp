#include "dkim/Canonicalization.h"

#include <cctype>
#include <cstring>

namespace tolvane {
namespace {

bool IsBlankOctet(char c) { return c == ' ' || c == '\t'; }

bool HasBlank(std::string_view line) {
    return std::memchr(line.data(), ' ', line.size()) || std::memchr(line.data(), '\t', line.size());
}

constexpr std::size_t kFlushAt = 64 * 1024;

}  // namespace

void CanonicalBody::Emit(std::string_view octets) {
    out_ += octets;
    if (out_.size() >= kFlushAt) Flush();
}

void CanonicalBody::Flush() {
    if (out_.empty()) return;
    hashed_ += out_.size();
    next_.Update(out_);
    out_.clear();
}

void CanonicalBody::EmitHeldLines() {
    for (; heldEmptyLines_ > 0; --heldEmptyLines_) Emit("\r\n");
}

void CanonicalBody::Update(std::string_view octets) {
    const bool relaxed = mode_ == Canonicalization::Relaxed;
    std::size_t i = 0;
    while (i < octets.size()) {
        // A whole line that canonicalization leaves as it is (an encoded line, most text) goes
        // out at once.
        if (!heldCr_ && !heldBlanks_ && !lineHasText_) {
            const std::string_view rest = octets.substr(i);
            const std::size_t cr = rest.find('\r');
            if (cr != std::string_view::npos && cr + 1 < rest.size() && rest[cr + 1] == '\n' &&
                !(relaxed && HasBlank(rest.substr(0, cr)))) {
                if (cr == 0) {
                    ++heldEmptyLines_;
                } else {
                    EmitHeldLines();
                    Emit(rest.substr(0, cr + 2));
                }
                i += cr + 2;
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
    if (mode_ == Canonicalization::Simple && hashed_ == 0 && out_.empty()) Emit("\r\n");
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
