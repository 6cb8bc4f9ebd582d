#pragma once
// The host's array of paths for AttachFiles: bounds as the host declared them, or no
// elements allocated at all. Only elements 1 to the upper bound are read.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <tolvane/smtp/Export.h>

namespace tolvane {

class TOLVANE_SMTP_API TextArray {
public:
    TextArray() = default;  // no elements allocated
    TextArray(std::int64_t lowerBound, std::vector<std::string> elements)
        : allocated_(true), lower_(lowerBound), elements_(std::move(elements)) {}

    // The usual host array: element 0 left empty, the paths from index 1.
    static TextArray FromIndex1(std::initializer_list<std::string> paths) {
        std::vector<std::string> elements{""};
        elements.insert(elements.end(), paths.begin(), paths.end());
        return TextArray(0, std::move(elements));
    }
    static TextArray FromIndex1(const std::vector<std::string>& paths) {
        std::vector<std::string> elements{""};
        elements.insert(elements.end(), paths.begin(), paths.end());
        return TextArray(0, std::move(elements));
    }

    bool Allocated() const { return allocated_; }
    std::int64_t LowerBound() const { return lower_; }
    std::int64_t UpperBound() const { return lower_ + static_cast<std::int64_t>(elements_.size()) - 1; }
    bool Has(std::int64_t index) const { return allocated_ && index >= lower_ && index <= UpperBound(); }
    const std::string& At(std::int64_t index) const { return elements_[static_cast<std::size_t>(index - lower_)]; }

private:
    bool allocated_ = false;
    std::int64_t lower_ = 0;
    std::vector<std::string> elements_;
};

}  // namespace tolvane
