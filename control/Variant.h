#pragma once
// The value kept by MessageText and MessageStyledText: empty, text, integer, floating point,
// boolean or date. It is stored as given and turned into text only when a message is composed.
#include <cstdint>
#include <string>
#include <variant>

#include <tolvane/smtp/Export.h>

namespace tolvane {

struct Date {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

class TOLVANE_SMTP_API Variant {
public:
    Variant() = default;
    Variant(std::string text) : value_(std::move(text)) {}
    Variant(const char* text) : value_(std::string(text)) {}
    Variant(std::int64_t number) : value_(number) {}
    Variant(int number) : value_(std::int64_t{number}) {}
    Variant(double number) : value_(number) {}
    Variant(bool flag) : value_(flag) {}
    Variant(Date date) : value_(date) {}

    // US English text of the value: integers in decimal, floating point with up to 15
    // significant digits, "True"/"False", dates as M/D/YYYY h:mm:ss AM; empty gives "".
    std::string ToText() const;

private:
    std::variant<std::monostate, std::string, std::int64_t, double, bool, Date> value_;
};

}  // namespace tolvane
