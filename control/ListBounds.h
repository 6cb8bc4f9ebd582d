#pragma once
// Upper bound of a list indexed from 0: its last index, and a failure for a list that was
// never given an element.
#include <cstdint>
#include <string>
#include <vector>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {

inline std::int64_t UpperBound(const std::vector<std::string>& list) {
    if (list.empty())
        throw RuntimeFailure(catalogue::FailSubscriptOutOfRange, std::string(catalogue::kSubscriptOutOfRange));
    return static_cast<std::int64_t>(list.size()) - 1;
}

inline const std::string& Element(const std::vector<std::string>& list, std::int64_t index) {
    if (index < 0 || index > static_cast<std::int64_t>(list.size()) - 1)
        throw RuntimeFailure(catalogue::FailSubscriptOutOfRange, std::string(catalogue::kSubscriptOutOfRange));
    return list[static_cast<std::size_t>(index)];
}

}  // namespace tolvane
