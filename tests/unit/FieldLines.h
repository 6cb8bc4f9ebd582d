#pragma once
// The lines of a header field as written, each without its CR LF.
#include <string>
#include <vector>

namespace tolvane {

inline std::vector<std::string> LinesOf(const std::string& field) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(field.substr(start, end - start));
    return lines;
}

}  // namespace tolvane
