#pragma once
// Text that must not stay in memory longer than its use: a password, a token, a command line
// that carries one. Wipe zeroes every byte a string holds (its spare capacity too, where an
// earlier, longer text may have been) before emptying it; Secret holds a text that is wiped
// whenever it is replaced and when it goes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

void Wipe(std::string& text) noexcept;

class Secret {
public:
    Secret() = default;
    Secret(const Secret& other) : text_(other.text_), changes_(other.changes_) {}
    Secret& operator=(const Secret& other) {
        if (this != &other) Replace(std::string(other.text_));
        changes_ = other.changes_;
        return *this;
    }
    ~Secret() { Wipe(text_); }

    // Takes the text over; what was in `text` is wiped.
    void Replace(std::string&& text) {
        if (text != text_) ++changes_;
        text_.swap(text);
        Wipe(text);
    }
    const std::string& Text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // How often the text changed: tells a change apart without keeping the old text.
    std::uint64_t Changes() const { return changes_; }

private:
    std::string text_;
    std::uint64_t changes_ = 0;
};

// A text built from secrets for one use (an AUTH line): its parts joined in one buffer, never
// reallocated behind a copy left unwiped, and wiped when it goes.
class WipedText {
public:
    WipedText(std::initializer_list<std::string_view> parts) {
        std::size_t size = 0;
        for (const std::string_view part : parts) size += part.size();
        text_.reserve(size);
        for (const std::string_view part : parts) text_ += part;
    }
    explicit WipedText(std::string&& text) : text_(std::move(text)) { Wipe(text); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { Wipe(text_); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

}  // namespace tolvane
