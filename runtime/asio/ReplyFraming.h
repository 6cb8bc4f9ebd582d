#pragma once
#include <cstddef>
#include <string_view>

namespace tolvane {

// The length of the first complete reply at the start of `buffered`: lines up to and
// including a line end, where a line whose fourth character is "-" continues the reply
// (multi-line replies); 0 when no reply is complete yet.
std::size_t CompleteReplyLength(std::string_view buffered);

}  // namespace tolvane
