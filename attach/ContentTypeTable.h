#pragma once
#include <string_view>
#include <vector>

namespace tolvane {

struct ContentTypeRow {
    std::string_view type;
    std::vector<std::string_view> extensions;
};

const std::vector<ContentTypeRow>& ContentTypeTable();

}  // namespace tolvane
