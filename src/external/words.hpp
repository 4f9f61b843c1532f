// Splitting program output at Unicode White_Space, as the readers of scanimage and
// lpstat output need it.
#pragma once

#include <cstddef>
#include <utility>
#include <string_view>
#include <vector>

namespace brevane::external::words {

bool is_white_space(char32_t c);

// The code point that ends just before byte `end`, or none (U+FFFF) at the start or on
// an invalid sequence.
char32_t code_point_before(std::string_view s, std::size_t end);

// The words between runs of White_Space; never an empty word.
std::vector<std::string_view> split(std::string_view s);

}  // namespace brevane::external::words
