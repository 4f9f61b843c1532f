/*
 * Checks, repairs, escapes and splits text held as UTF-8 bytes. One strict check, valid_sequence,
 * decides what counts as UTF-8 for lossy_utf8, path_text and is_valid_utf8, which walk the input
 * from the left and advance by what it reports. path_text and path_bytes are a pair built around
 * one four-byte escape, so a change to either side must be matched in the other. Trimming,
 * lowercasing and character classes rely on ICU. No state is kept between calls, and returned
 * views point into the caller's bytes, which must outlive them.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace brevane::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at s[i], or 0 when s[i] starts a maximal invalid subpart;
// in that case `skip` is how many bytes the subpart covers (at least one).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& skip) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    skip = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;       // no overlong forms
        else if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        else if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // 80 to C1 and F5 to FF cannot start a sequence: they are continuation bytes, leads of
        // overlong pairs, or leads beyond the Unicode range.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // The text ends inside a sequence, so the bytes seen so far form one bad piece: a
            // final E2 82 gives skip 2 and one replacement.
            skip = k;
            return 0;
        }
        const std::uint8_t b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            // The byte that failed is left out of the piece because it may start a sequence
            // itself. E2 41 skips 1 and keeps the "A"; ED A0 80 fails three times, one byte each.
            skip = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        std::size_t n = valid_sequence(bytes, i, skip);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += skip;
        }
    }
    return out;
}

namespace {

constexpr char32_t kByteEscape = 0x10FF00;

// The escape of one byte: U+10FF00 + b in UTF-8 is F4 8F BC|BD|BE|BF, then 80 + the low six bits.
void append_escape(std::string& out, std::uint8_t b) {
    const char32_t cp = kByteEscape + b;
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The byte a four-byte escape at i stands for, or -1.
int escaped_byte(std::string_view s, std::size_t i) {
    if (i + 4 > s.size()) return -1;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + i);
    if (p[0] != 0xF4 || p[1] != 0x8F || p[2] < 0xBC || p[2] > 0xBF || (p[3] & 0xC0) != 0x80) return -1;
    // Third bytes BC to BF put the low twelve bits at F00 to FFF, so subtracting F00 leaves the
    // byte. F4 8F BE A9 gives FA9, then A9.
    return static_cast<int>(((p[2] & 0x3F) << 6 | (p[3] & 0x3F)) - 0xF00);
}

}  // namespace

std::string path_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        const std::size_t n = valid_sequence(bytes, i, skip);
        // A valid character that already looks like an escape must be escaped too, or path_bytes
        // would collapse it into one byte.
        if (n > 0 && escaped_byte(bytes, i) < 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            append_escape(out, static_cast<std::uint8_t>(bytes[i]));
            // Advances by one byte instead of skip, so each bad byte gets its own escape. After
            // the lead of a lookalike, its continuation bytes fail the check and come here in
            // turn.
            i += 1;
        }
    }
    return out;
}

std::string path_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int b = escaped_byte(text, i);
        if (b >= 0) {
            out += static_cast<char>(b);
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        std::size_t n = valid_sequence(bytes, i, skip);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    // The ICU macros work with signed 32-bit offsets here, so the length has to fit in an int32_t.
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < len) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, len, c);
        // c is negative for an ill-formed sequence. start moves only after the character has
        // proved to be white space, so the one that stops the loop is kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = len;
    while (end > start) {
        std::int32_t prev = end;
        UChar32 c;
        // Stepping back is bounded by start, so a text of white space alone ends as an empty view.
        U8_PREV(p, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string to_lower(std::string_view s) {
    std::string input;
    if (!is_valid_utf8(s)) {
        input = lossy_utf8(s);
        // s now views input, which therefore has to live until the function returns.
        s = input;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(s);
    // Lowercasing grows a text by at most a factor of three in UTF-8; try the likely size first.
    std::string out(s.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions return at once when handed a failed status, so the overflow of the first
        // attempt has to be cleared.
        status = U_ZERO_ERROR;
        std::int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                              static_cast<std::int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow n is the full length needed, so the second attempt fits; the extra byte
            // leaves room for ICU's terminator.
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

bool is_alphanumeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Plain range tests leave the bytes of multi-byte characters alone and do not depend on the C
    // locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        std::size_t stop = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(start, stop - start);
        // Only a "\r" before a found "\n" goes: "a\r\n\nb\r" gives "a", an empty line and "b\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace brevane::text
