#include <tolvane/smtp/Variant.h>

#include <cstdio>
#include <string>

namespace tolvane {
namespace {

std::string FloatText(double number) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15G", number);
    return buffer;
}

std::string DateText(const Date& d) {
    const int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%04d %d:%02d:%02d %s", d.month, d.day, d.year, hour12, d.minute,
                  d.second, d.hour < 12 ? "AM" : "PM");
    return buffer;
}

struct ToTextVisitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return FloatText(number); }
    std::string operator()(bool flag) const { return flag ? "True" : "False"; }
    std::string operator()(const Date& date) const { return DateText(date); }
};

}  // namespace

std::string Variant::ToText() const { return std::visit(ToTextVisitor{}, value_); }

}  // namespace tolvane
