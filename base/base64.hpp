#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::base64 {

// Standard alphabet with "=" padding, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict standard Base64: standard alphabet only, canonical padding required, no white space
// anywhere, zero trailing bits. The first fault from the front is reported, except that a
// stray last character of a text one longer than a multiple of four is reported first.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

// decode() after removing leading and trailing Unicode White_Space.
std::expected<std::vector<std::uint8_t>, std::string> decode_trimmed(std::string_view text);

}  // namespace brevane::base64
