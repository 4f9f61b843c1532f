/*
 * Turns bytes into padded Base64 text and back, using lookup tables worked out at compile time.
 * encode() writes whole groups of three bytes through a table of symbol pairs and finishes a
 * remainder of one or two bytes by hand. decode() converts whole groups of four symbols in a quick
 * loop, then reads the last group symbol by symbol, because padding may stand there and its spare
 * bits must be zero. Faults about a symbol name its byte value and its offset.
 */
#include "base/base64.hpp"

#include <array>
#include <cstring>

#include "base/memory.hpp"
#include "base/text.hpp"

namespace brevane::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// The reverse of kAlphabet, indexed by the unsigned byte. Entries start as kInvalid and only the
// 64 alphabet positions get values 0 to 63, so "=" counts as invalid too and the padding loop in
// decode() has to test for kPad first.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kTable = make_table();

std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

// A symbol's value already in its place in a group's 24 bits (one table per place);
// an invalid symbol sets a bit above them.
constexpr std::uint32_t kInvalidPlaced = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_placed() {
    std::array<std::array<std::uint32_t, 256>, 4> placed{};
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t c = 0; c < 256; ++c)
            placed[k][c] = kTable[c] == kInvalid ? kInvalidPlaced : std::uint32_t{kTable[c]} << (18 - 6 * k);
    return placed;
}
constexpr auto kPlaced = make_placed();

// Two symbols for each 12 bits, so a group of three bytes takes two lookups.
constexpr std::array<char, 8192> make_pairs() {
    std::array<char, 8192> pairs{};
    for (std::size_t v = 0; v < 4096; ++v) {
        pairs[2 * v] = kAlphabet[v >> 6];
        pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
}
constexpr auto kPairs = make_pairs();

std::string invalid_symbol(char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
           std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and no bytes give an
    // empty string.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        std::memcpy(out.data() + o, &kPairs[2 * (n >> 12)], 2);
        std::memcpy(out.data() + o + 2, &kPairs[2 * (n & 4095)], 2);
        o += 4;
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // With one byte left, such as 0x4D, n is 0x4D0000, whose top two sextets are 19 and 16,
        // giving "TQ" and then "==". The bits without data stay zero, as decode() demands.
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
        out[o++] = kPad;
    }
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
    const std::size_t len = text.size();
    if (len == 0) return std::vector<std::uint8_t>{};
    const std::size_t rem = len % 4;

    // A line break or similar after an otherwise whole text is the common mistake: name it.
    if (rem == 1) {
        // A last character that is a plain symbol or "=" is left to the checks below.
        char last = text[len - 1];
        if (last != kPad && value_of(last) == kInvalid) return std::unexpected(invalid_symbol(last, len - 1));
    }

    // Every group but the last is plain symbols; the last group (whole or not) may carry padding.
    const std::size_t body = rem == 0 ? len - 4 : len - rem;
    std::vector<std::uint8_t> out;
    out.reserve((len + 3) / 4 * 3);
    memory::prepare_room(out.data(), out.capacity());
    out.resize(body / 4 * 3);
    std::uint8_t* to = out.data();
    for (std::size_t i = 0; i < body; i += 4, to += 3) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const std::uint32_t n = kPlaced[0][at(0)] | kPlaced[1][at(1)] | kPlaced[2][at(2)] | kPlaced[3][at(3)];
        // One test covers the whole group, because valid values stay below bit 24. The scan then
        // finds the first bad symbol for the message; a "=" this early fails here as well.
        if (n & kInvalidPlaced) {
            for (std::size_t k = 0; k < 4; ++k)
                if (value_of(text[i + k]) == kInvalid) return std::unexpected(invalid_symbol(text[i + k], i + k));
        }
        to[0] = static_cast<std::uint8_t>(n >> 16);
        to[1] = static_cast<std::uint8_t>(n >> 8);
        to[2] = static_cast<std::uint8_t>(n);
    }

    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    char last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        char c = text[body + k];
        if (c == kPad) {
            // "=" only after two or three symbols of the group.
            if (k < 2) return std::unexpected(invalid_symbol(c, body + k));
            // Kept so that a symbol after padding is reported at the first "=", not at the symbol
            // itself.
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        if (pads > 0) return std::unexpected(invalid_symbol(kPad, body + first_pad));
        std::uint8_t v = value_of(c);
        if (v == kInvalid) return std::unexpected(invalid_symbol(c, body + k));
        morsels[symbols++] = v;
        last_symbol = c;
    }
    // A single symbol holds 6 bits, too few for a byte.
    if (symbols < 2) return std::unexpected("Invalid input length: " + std::to_string(len));
    // The tail has at most four characters, so this asks for exactly four: "TQ" and "TQ=" fail,
    // "TQ==" passes.
    if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    std::uint32_t n = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                      (std::uint32_t{morsels[2]} << 6) | morsels[3];
    const std::size_t bytes = symbols * 6 / 8;
    // Marks the bits that belong to no output byte. Two symbols give 12 / 8 = 1 byte and the mask
    // 0xFFFF: "TQ==" has n = 0x4D0000 and passes, while "TR==" has 0x4D1000 and is refused.
    const std::uint32_t unused = 0xFFFFFFu >> (bytes * 8);
    if ((n & unused) != 0) {
        return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                               ", offset " + std::to_string(body + symbols - 1) + ".");
    }
    for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * b)));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_trimmed(std::string_view text) {
    return decode(text::trim(text));
}

}  // namespace brevane::base64
