#pragma once
// The value kept by MessageText and MessageStyledText: empty, text, integer, floating point,
// boolean or date. It is stored as given and turned into text only when a message is composed.
//
// Text comes as std::string, std::string_view, const char* (a null pointer is empty text),
// or UTF-8 as char8_t (u8"..."), kept byte for byte. Conversions that would send the wrong
// text without a word do not compile: a pointer other than to char or char8_t (it would
// become a bool), a single character (it would become its code), nullptr.
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tolvane/smtp/Export.h>

namespace tolvane {

struct Date {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

template <class T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char> ||
    std::same_as<T, wchar_t> || std::same_as<T, char8_t> || std::same_as<T, char16_t> || std::same_as<T, char32_t>;

class TOLVANE_SMTP_API Variant {
public:
    Variant() = default;
    Variant(std::string text) : value_(std::move(text)) {}
    Variant(std::string_view text) : value_(std::string(text)) {}
    Variant(const char* text) : value_(text != nullptr ? std::string(text) : std::string()) {}
    Variant(std::u8string_view text) : value_(std::string(text.begin(), text.end())) {}
    Variant(const char8_t* text) : Variant(text != nullptr ? std::u8string_view(text) : std::u8string_view()) {}

    // Integers of any width; an unsigned one above the signed 64-bit range keeps its exact
    // decimal text.
    template <std::integral T>
    requires(!CharacterType<T> && !std::same_as<T, bool>) Variant(T number) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (number > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                value_ = std::to_string(number);
                return;
            }
        }
        value_ = static_cast<std::int64_t>(number);
    }
    Variant(double number) : value_(number) {}
    // Only a bool itself: a pointer or a number never turns into True or False.
    template <std::same_as<bool> B>
    Variant(B flag) : value_(bool{flag}) {}
    Variant(Date date) : value_(date) {}

    template <CharacterType C>
    Variant(C) = delete;  // a single character: give it as text ("c")
    template <class T>
    Variant(const T*) = delete;  // a pointer that is not text
    Variant(std::nullptr_t) = delete;

    // US English text of the value: integers in decimal, floating point with up to 15
    // significant digits, "True"/"False", dates as M/D/YYYY h:mm:ss AM; empty gives "".
    std::string ToText() const;

private:
    std::variant<std::monostate, std::string, std::int64_t, double, bool, Date> value_;
};

}  // namespace tolvane
