/*
 * Splits UTF-8 text at Unicode white space, working on code points rather than bytes. split walks
 * forwards and code_point_before looks backwards, both through decode, so they agree on where a
 * character ends. Undecodable bytes become kNone, which is not white space and so stays inside
 * words.
 */
#include "src/external/words.hpp"

namespace brevane::external::words {

namespace {

constexpr char32_t kNone = 0xFFFF;

// The code point at s[i] and its length; an invalid sequence reads as one byte of kNone.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {kNone, 1};
    // The mask keeps the lead byte's payload: E2 80 83 starts as 2 and ends as U+2003.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) return {kNone, 1};
        c = (c << 6) | (n & 0x3F);
    }
    return {c, len};
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t code_point_before(std::string_view s, std::size_t end) {
    if (end == 0 || end > s.size()) return kNone;
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = decode(s, start);
    // The character must end exactly at end: for "a" followed by a stray 0x80, decoding stops one
    // byte short and gives kNone.
    return start + len == end ? c : kNone;
}

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        auto [c, len] = decode(s, i);
        if (is_white_space(c)) {
            // The pieces are views into s, so its storage must outlive them. Runs of white space
            // give no empty words.
            if (word != std::string_view::npos) out.push_back(s.substr(word, i - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += len;
    }
    if (word != std::string_view::npos) out.push_back(s.substr(word));
    return out;
}

}  // namespace brevane::external::words
