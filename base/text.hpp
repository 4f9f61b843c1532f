#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevane::text {

// UTF-8 with every invalid sequence replaced by U+FFFD, one per maximal invalid subpart
// (as browsers decode).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A file name's bytes as text that keeps them: valid UTF-8 passes, and every other byte b
// becomes the private-use character U+10FF00 + b (so do the bytes of such a character in
// the name itself, which no name in practice holds). path_bytes undoes it exactly.
std::string path_text(std::string_view bytes);
std::string path_bytes(std::string_view text);

// Without Unicode White_Space at either end. s must be UTF-8; trimming stops at an invalid sequence.
std::string_view trim(std::string_view s);

// Full Unicode lowercase in the root locale ("İ" becomes "i" and U+0307). Invalid UTF-8 is
// replaced as by lossy_utf8 first.
std::string to_lower(std::string_view s);

// Unicode Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// ASCII letters compared without case, every other byte exactly; lengths in bytes.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Lines split at "\n", a "\r" right before it dropped; a final "\n" makes no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace brevane::text
