#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavik::standin {

inline constexpr std::size_t EMBEDDING_DIMENSION = 1024;

// A unit vector that depends only on the text, so equal texts embed equally
// from one run to the next.
std::vector<double> embedding_for(std::string_view text);

}  // namespace tavik::standin
