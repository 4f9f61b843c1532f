/*
 * Reads and writes JSON text and words the faults found in it. parse() runs a Reader over a whole
 * text; callers can also drive a Reader step by step through its begin, next, read and skip calls,
 * which share one cursor, a depth allowance, a first-element flag for each open container and a
 * colon that next_key() leaves for the following value. Faults come back as an Error with a line
 * and column. The writers walk a Value recursively and append to a string, and the fault functions
 * build message texts.
 */
#include "base/json.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace brevane::json {

namespace {

constexpr char kControlInString[] = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result -1 marks a byte that is no hex digit; hex4() turns it into a fault.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns a byte offset into a line counted from 1 and a column counted in bytes since the last line
// break. place normally lies just past the offending byte, so the column names that byte counted
// from 1: in "[1 x]" the fault at x has place 4 and column 4. If the offending byte is itself a
// line break, the result is column 0 of the next line.
Error positioned(std::string_view text, std::size_t place, std::string message) {
    const std::string_view before = text.substr(0, place);
    Error e;
    e.message = std::move(message);
    e.has_position = true;
    e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    e.column = newline == std::string_view::npos ? place : place - newline - 1;
    return e;
}

// Checks nothing: callers pass code points already known to be valid, from escape_into() or
// decode_utf8(). U+20AC takes the three-byte form: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One code point from s at i: its value and length, or length 0 when the bytes are
// not well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    // The caller guarantees that i lies inside s; only the bytes after the first are checked
    // against the end.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so the range begins at C2. F5 and above would
    // pass U+10FFFF and fall to the last branch, as does a continuation byte without a lead.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
        // The second byte's range carries the remaining rules: after E0 a byte below A0 would be
        // overlong, after ED one above 9F would give a surrogate, after F0 one below 90 would be
        // overlong, and after F4 one above 8F would pass U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0};
    }
    if (s.size() - i < len) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

// The lowest bit of each byte, and below it the highest. Multiplying kOnes by a byte value copies
// that value into all eight places, so one subtraction or xor works on eight characters at once.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// memcpy makes the load legal at any alignment. Eight readable bytes at p are required; both
// callers check that first.
std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Where the run of plain string bytes from `i` ends: the first '"', '\\' or control
// byte, or the end. Whole words without one are passed over at once (long strings
// such as Base64 bodies).
std::size_t plain_run_end(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = word_at(s.data() + i);
        // The xor turns a matching byte into zero, and subtracting one from a zero byte borrows
        // into its top bit. Masking with the inverted word keeps bytes of 0x80 and above, as in
        // UTF-8 text, from stopping the run.
        const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
        // A byte below 0x20, or a zero byte in either xor: set in the high bit of
        // that byte (later bytes may be set too; the byte loop below sorts it out).
        const std::uint64_t stops = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                                    ((backslash - kOnes) & ~backslash);
        // i stays at the start of this word, and the loop below finds the exact byte. That loop
        // also handles a tail shorter than eight bytes.
        if (stops & kHighs) break;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
    }
    return i;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII text passes here eight bytes at a time. A word with a high bit set falls through
        // to single steps until a whole word is ASCII again.
        if (i + 8 <= s.size() && (word_at(s.data() + i) & kHighs) == 0) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = decode_utf8(s, i).second;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Only called for a number that from_chars found out of range: tells an overflow
// (refused) from an underflow (reads as zero) by the place of the first nonzero digit.
bool beyond_largest(std::string_view t) {
    std::size_t i = t[0] == '-' ? 1 : 0;
    long long lead = 0;  // decimal exponent of the first nonzero digit, before the exponent part
    bool found = false;
    const std::size_t int_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    for (std::size_t k = int_start; k < i; ++k) {
        if (t[k] != '0') {
            // In 123 the digit 1 has two digits after it, so lead is 2.
            lead = static_cast<long long>(i - k - 1);
            found = true;
            break;
        }
    }
    if (i < t.size() && t[i] == '.') {
        const std::size_t point = i++;
        while (i < t.size() && is_digit(t[i])) {
            if (!found && t[i] != '0') {
                // In 0.001 the point is at index 1 and the first nonzero digit at 4, so lead is
                // -3.
                lead = -static_cast<long long>(i - point);
                found = true;
            }
            ++i;
        }
    }
    if (!found) return false;
    long long exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        // The cap keeps an exponent of many digits from overflowing long long; only the sign of
        // the final sum matters.
        for (; i < t.size(); ++i) exp = std::min(exp * 10 + (t[i] - '0'), 1'000'000'000'000LL);
        if (negative) exp = -exp;
    }
    // The value is already known to be too large or too small for a double, so the sign decides:
    // 1e400 gives 400 and is refused, 1e-400 gives -400 and reads as zero.
    return lead + exp > 0;
}

void append_integer(std::string& out, auto n) {
    // The longest results, 18446744073709551615 and -9223372036854775808, have 20 characters, so
    // to_chars() cannot run out of room.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, end);
}

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // start marks the first byte not yet copied, so that runs without escapes are appended in one
    // go: for a"b the loop appends a, then the escaped quote, and the last append adds b. Bytes
    // from 0x7F up are copied as they stand, without a UTF-8 check.
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.substr(start));
    out.push_back('"');
}

void write_scalar(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Unsigned: append_integer(out, v.as_unsigned()); break;
    case Value::Kind::Signed: append_integer(out, v.as_signed()); break;
    case Value::Kind::Float:
        // JSON has no NaN or infinity, so these become null. Finite values come out of
        // format_double() with a fraction or an exponent, so number() reads them back as Float and
        // not as an integer.
        if (std::isfinite(v.as_float())) out += format_double(v.as_float());
        else out += "null";
        break;
    case Value::Kind::String: write_string(out, v.as_string()); break;
    // Callers deal with containers before they call this, so nothing is written for them.
    case Value::Kind::Array:
    case Value::Kind::Object: break;
    }
}

// indent is the nesting level, not a count of spaces. The value starts at the current end of out,
// its children go one level deeper, and the closing bracket returns to indent. No line break
// follows the outermost value.
void write_pretty_into(const Value& v, std::string& out, std::size_t indent) {
    const auto newline = [&](std::size_t level) {
        out.push_back('\n');
        out.append(2 * level, ' ');
    };
    if (v.is_array()) {
        const Array& a = v.as_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) out.push_back(',');
            newline(indent + 1);
            write_pretty_into(a[i], out, indent + 1);
        }
        newline(indent);
        out.push_back(']');
    } else if (v.is_object()) {
        const Object& o = v.as_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (i) out.push_back(',');
            newline(indent + 1);
            write_string(out, o[i].first);
            out += ": ";
            write_pretty_into(o[i].second, out, indent + 1);
        }
        newline(indent);
        out.push_back('}');
    } else {
        write_scalar(v, out);
    }
}

// The characters a message shows as \u{..}: controls, separators other than the
// space, format, surrogate, private-use and unassigned code points, and marks that
// would join the character before them.
bool printable(char32_t c) {
    // ASCII, the space included, and the control range below U+00A0 are settled without asking
    // ICU.
    if (c >= 0x20 && c < 0x7F) return true;
    if (c < 0xA0) return false;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(cp)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return false;
    default:
        return true;
    }
}


// Element counts of the containers of the value starting at `from`, in the order
// their brackets open, so each array and object is allocated once at its final
// size (growing huge arrays by doubling costs more than parsing them). Only a
// hint: it does not check syntax, and a count is at most the commas seen plus one.
std::vector<std::size_t> container_sizes(std::string_view text, std::size_t from) {
    std::vector<std::size_t> sizes;
    // For [1,[2,3]] the result is 2, 2: the outer bracket opens slot 0, its comma raises that to
    // 2, and the inner comma raises slot 1. An empty container still counts as 1.
    std::vector<std::size_t> open;  // indices into sizes
    for (std::size_t i = from; i < text.size(); ++i) {
        switch (text[i]) {
        case '[':
        case '{':
            open.push_back(sizes.size());
            sizes.push_back(1);
            break;
        case ']':
        case '}':
            if (open.empty()) return sizes;
            open.pop_back();
            if (open.empty()) return sizes;
            break;
        case ',':
            if (open.empty()) return sizes;
            ++sizes[open.back()];
            break;
        case '"':
            // Strings are stepped over whole, so that brackets and commas inside them are not
            // counted. The byte after a backslash is skipped, or an escaped quote would end the
            // string early.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            break;
        default:
            break;
        }
    }
    return sizes;
}
}  // namespace

// ---- Value

Value Value::from_signed(std::int64_t i) { return Value(static_cast<long long>(i)); }

// The index of the active alternative is used as the Kind, so the alternatives of v_ must stay in
// the order of the enumerators.
Value::Kind Value::kind() const { return static_cast<Kind>(v_.index()); }

bool Value::is_number() const {
    const Kind k = kind();
    return k == Kind::Unsigned || k == Kind::Signed || k == Kind::Float;
}

// Integers beyond 2^53 in magnitude may be rounded. A value that is no number gives 0, so a caller
// who must tell that from a real 0 asks is_number() first.
double Value::as_double() const {
    switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Signed: return static_cast<double>(as_signed());
    case Kind::Float: return as_float();
    default: return 0;
    }
}

// A linear scan that returns the first match, which matters when repeated names were kept. A
// missing key and a value that is no object both give nullptr. The pointer leads into this value's
// own members, so it lasts only while they stay in place.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const Member& m : as_object())
        if (m.first == key) return &m.second;
    return nullptr;
}

// Adds at the end without looking for the key, so setting a name twice leaves two members and
// find() keeps returning the first. A value of another kind becomes an object and loses what it
// held. The returned reference holds only until the members change again.
Value& Value::set(std::string key, Value v) {
    if (!is_object()) v_ = Object{};
    Object& o = as_object();
    o.emplace_back(std::move(key), std::move(v));
    return o.back().second;
}

Value object(std::initializer_list<Member> members) { return Value(Object(members)); }

std::string Error::text() const {
    if (!has_position) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- Reader

Value Reader::Number::value() const {
    // kind tells which of the three fields number() has filled in.
    switch (kind) {
    case Value::Kind::Signed: return Value::from_signed(i);
    case Value::Kind::Float: return Value(d);
    default: return Value(u);
    }
}

// read_string_view() can hand out views into text, so the characters must outlive the reader and
// those views. max_depth counts containers open at the same time: open() uses it up, and closing a
// container gives one back.
Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), depth_left_(max_depth) {}

void Reader::skip_white() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++pos_;
    }
}

// For faults where the offending byte has already been consumed; error_peek() serves those where
// the cursor still stands on it. Using the wrong one shifts the reported column by one.
Error Reader::error_here(std::string message) const { return positioned(text_, pos_, std::move(message)); }

// Just past the byte under the cursor, which is not consumed.
Error Reader::error_peek(std::string message) const {
    return positioned(text_, std::min(text_.size(), pos_ + 1), std::move(message));
}

Error Reader::fail(std::string message) const { return error_here(std::move(message)); }

// next_key() stops before the colon, and the next value read or skipped takes it here. A caller
// who rejects a key can thus report it right after the key, ahead of any fault in the colon. With
// no colon pending, this does nothing and leaves the cursor where it is.
std::expected<void, Error> Reader::take_colon() {
    if (!colon_pending_) return {};
    skip_white();
    if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(error_peek("expected `:`"));
    ++pos_;
    colon_pending_ = false;
    return {};
}

// Common entry to the value readers: takes a pending colon and white space, then returns the
// value's first byte without consuming it. Calling it twice in a row is harmless, which
// read_value() relies on when it goes through read_bool(), begin_array() or begin_object().
std::expected<char, Error> Reader::start_value() {
    if (auto colon = take_colon(); !colon) return std::unexpected(colon.error());
    skip_white();
    if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
    return text_[pos_];
}

// Judges by the first byte alone, so a misspelt literal such as txt is still announced as Bool;
// the matching read call then finds the fault.
std::expected<Reader::Token, Error> Reader::peek() {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    switch (*c) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    default:
        if (*c == '-' || is_digit(*c)) return Token::Number;
        return std::unexpected(error_peek("expected value"));
    }
}

std::expected<void, Error> Reader::open(char bracket) {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != bracket) return std::unexpected(error_peek("expected value"));
    // Checked before the bracket is consumed. With a limit of 2, [[1]] is read and the third
    // bracket of [[[1]]] is refused.
    if (depth_left_ == 0) return std::unexpected(error_peek("recursion limit exceeded"));
    --depth_left_;
    ++pos_;
    // Tells next_key() and next_element() that no comma is due yet.
    first_in_container_.push_back(true);
    return {};
}

std::expected<void, Error> Reader::begin_object() { return open('{'); }
std::expected<void, Error> Reader::begin_array() { return open('['); }

// Returns the next name, or nothing once the closing brace has been consumed, which also ends the
// container's bookkeeping. The caller must read or skip the member's value before calling again;
// otherwise the colon stands where a comma or brace is expected.
std::expected<std::optional<std::string>, Error> Reader::next_key() {
    skip_white();
    if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing an object"));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        if (!first_in_container_.empty()) first_in_container_.pop_back();
        ++depth_left_;
        return std::nullopt;
    }
    if (!first_in_container_.empty() && first_in_container_.back()) {
        // The first member needs no comma; one standing here fails the test for a quote below.
        first_in_container_.back() = false;
    } else if (c == ',') {
        ++pos_;
        skip_white();
        if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
        c = text_[pos_];
        if (c == '}') return std::unexpected(error_peek("trailing comma"));
    } else {
        return std::unexpected(error_peek("expected `,` or `}`"));
    }
    if (c != '"') return std::unexpected(error_peek("key must be a string"));
    ++pos_;
    std::string key;
    if (auto s = string_into(key); !s) return std::unexpected(s.error());
    skip_white();
    colon_pending_ = true;
    return key;
}

// True leaves the cursor before an element that the caller must read or skip before the next call.
// False means that the closing bracket was consumed and the container is done.
std::expected<bool, Error> Reader::next_element() {
    skip_white();
    if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing a list"));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        if (!first_in_container_.empty()) first_in_container_.pop_back();
        ++depth_left_;
        return false;
    }
    if (!first_in_container_.empty() && first_in_container_.back()) {
        // Whatever stands here is read as the first value (a ',' fails "expected value").
        first_in_container_.back() = false;
        return true;
    }
    if (c != ',') return std::unexpected(error_peek("expected `,` or `]`"));
    ++pos_;
    skip_white();
    if (pos_ == text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
    // Caught here so that the fault says "trailing comma"; a value reader would only say "expected
    // value".
    if (text_[pos_] == ']') return std::unexpected(error_peek("trailing comma"));
    return true;
}

std::expected<void, Error> Reader::ident(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        // The byte is consumed before it is compared, so that the fault points at the byte that
        // differs.
        if (text_[pos_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// On a value of another kind only white space and a pending colon have been consumed, so the
// caller can still read it as something else. The other typed readers behave alike.
std::expected<void, Error> Reader::read_null() {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != 'n') return std::unexpected(error_peek("expected value"));
    ++pos_;
    return ident("ull");
}

std::expected<bool, Error> Reader::read_bool() {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != 't' && *c != 'f') return std::unexpected(error_peek("expected value"));
    ++pos_;
    if (auto r = ident(*c == 't' ? "rue" : "alse"); !r) return std::unexpected(r.error());
    return *c == 't';
}

std::expected<Reader::Number, Error> Reader::read_number() {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != '-' && !is_digit(*c)) return std::unexpected(error_peek("expected value"));
    return number();
}

std::expected<std::string, Error> Reader::read_string() {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != '"') return std::unexpected(error_peek("expected value"));
    ++pos_;
    std::string s;
    if (auto r = string_into(s); !r) return std::unexpected(r.error());
    return s;
}

// Avoids a copy when the string has no escapes: the result is then a view into the text itself.
// Otherwise it is a view of scratch, good only until scratch changes or goes away.
std::expected<std::string_view, Error> Reader::read_string_view(std::string& scratch) {
    auto c = start_value();
    if (!c) return std::unexpected(c.error());
    if (*c != '"') return std::unexpected(error_peek("expected value"));
    ++pos_;
    const std::size_t start = pos_, end = plain_run_end(text_, pos_);
    // The run ended at a quote, so no escape or control byte came before it. In the other cases
    // pos_ still stands just past the opening quote, and string_into() starts over from there.
    if (end < text_.size() && text_[end] == '"') {
        pos_ = end + 1;
        const std::string_view plain = text_.substr(start, end - start);
        if (!valid_utf8(plain)) return std::unexpected(error_here("invalid unicode code point"));
        return plain;
    }
    scratch.clear();
    if (auto r = string_into(scratch); !r) return std::unexpected(r.error());
    return std::string_view(scratch);
}

// At '-' or a digit. Integers are accumulated directly (the common case, such as
// long arrays of byte values); anything with a fraction, an exponent or too many
// digits goes through from_chars, which rounds correctly.
std::expected<Reader::Number, Error> Reader::number() {
    const std::size_t n = text_.size();
    // Kept with the sign, because from_chars() may need the whole text of the number again.
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == n) return std::unexpected(error_here("EOF while parsing a value"));
    const char first = text_[pos_++];
    std::uint64_t sig = 0;
    bool is_float = false;  // also set when the digits overflow 64 bits
    if (first == '0') {
        // JSON allows no further digit after a leading zero, so 01 fails at the 1.
        if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(error_peek("invalid number"));
    } else if (is_digit(first)) {
        sig = static_cast<std::uint64_t>(first - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        for (; pos_ < n && is_digit(text_[pos_]); ++pos_) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            if (is_float) continue;
            // Tests before multiplying, so nothing wraps. At the last digit of
            // 18446744073709551615, sig is 1844674407370955161 and (max - 5) / 10 is the same, so
            // it fits. With a final 6 the quotient is one less, and the number becomes a float.
            // Later digits are still passed over.
            if (sig > (max - digit) / 10) is_float = true;
            else sig = sig * 10 + digit;
        }
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    if (pos_ < n && text_[pos_] == '.') {
        const std::size_t digits = ++pos_;
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        // A point needs at least one digit after it, so 1. and 1.e5 are refused.
        if (pos_ == digits)
            return std::unexpected(error_peek(pos_ == n ? "EOF while parsing a value" : "invalid number"));
        is_float = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a value"));
        if (!is_digit(text_[pos_++])) return std::unexpected(error_here("invalid number"));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }

    Number num;
    if (!is_float) {
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (!negative) {
            num.kind = Value::Kind::Unsigned;
            num.u = sig;
        } else if (sig != 0 && sig <= min_magnitude) {
            num.kind = Value::Kind::Signed;
            num.i = sig == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(sig);
        } else {
            num.kind = Value::Kind::Float;  // "-0" and negatives below the signed range
            num.d = -static_cast<double>(sig);
        }
        return num;
    }
    const char* begin = text_.data() + start;
    const char* end = text_.data() + pos_;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, d);
    // from_chars() reports too large and too small alike. Only the first is a fault; a number too
    // small for a double becomes zero with its sign kept.
    if (ec == std::errc::result_out_of_range) {
        if (beyond_largest(std::string_view(begin, end))) return std::unexpected(error_here("number out of range"));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != end) {
        return std::unexpected(error_here("invalid number"));
    }
    num.kind = Value::Kind::Float;
    num.d = d;
    return num;
}

// Just past the opening quote. Stops just past the closing one.
std::expected<void, Error> Reader::string_into(std::string& out) {
    // Appends to out, and the check at the end covers all of out, so callers pass it empty. Runs
    // of plain bytes are copied whole; start marks where the current one began.
    const std::size_t n = text_.size();
    std::size_t start = pos_;
    for (;;) {
        pos_ = plain_run_end(text_, pos_);
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = text_[pos_];
        out.append(text_.substr(start, pos_ - start));
        ++pos_;
        if (c == '"') {
            // Escapes only ever add well-formed text, so checking the result checks the raw bytes.
            if (!valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
            return {};
        }
        // A run ends only at a quote, a backslash or a control byte, so what is left here is a
        // control byte.
        if (c != '\\') return std::unexpected(error_here(kControlInString));
        if (auto e = escape_into(out); !e) return e;
        start = pos_;
    }
}

std::expected<std::uint16_t, Error> Reader::hex4() {
    // With fewer than four bytes left the cursor goes to the end, and the fault is reported there
    // as an early end, whatever those bytes are.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint16_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_++]);
        if (h < 0) return std::unexpected(error_here("invalid escape"));
        v = static_cast<std::uint16_t>((v << 4) | h);
    }
    return v;
}

// Just past the backslash.
std::expected<void, Error> Reader::escape_into(std::string& out) {
    const std::size_t n = text_.size();
    if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
    switch (text_[pos_++]) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error_here("invalid escape"));
    }
    auto high = hex4();
    if (!high) return std::unexpected(high.error());
    char32_t cp = *high;
    // A trailing surrogate has no meaning without a leading one before it.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_here("invalid unicode code point"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (const char expected : {'\\', 'u'}) {
            if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
            if (text_[pos_++] != expected) return std::unexpected(error_here("unexpected end of hex escape"));
        }
        auto low = hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF)
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

// Skipped values are only checked for syntax: any hex escape, any exponent.
std::expected<void, Error> Reader::skip_string() {
    const std::size_t n = text_.size();
    for (;;) {
        pos_ = plain_run_end(text_, pos_);
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = text_[pos_++];
        if (c == '"') return {};
        if (c != '\\') return std::unexpected(error_here(kControlInString));
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
        switch (text_[pos_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u':
            if (auto h = hex4(); !h) return std::unexpected(h.error());
            break;
        default: return std::unexpected(error_here("invalid escape"));
        }
    }
}

// Follows the same grammar as number() without working out a value, so 1e400 passes here although
// number() refuses it.
std::expected<void, Error> Reader::skip_number() {
    const std::size_t n = text_.size();
    // A missing digit reads as a NUL byte, which is no digit, without moving.
    const auto next_or_null = [&]() -> char { return pos_ < n ? text_[pos_++] : '\0'; };
    if (text_[pos_] == '-') ++pos_;
    const char first = next_or_null();
    if (first == '0') {
        if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(error_peek("invalid number"));
    } else if (is_digit(first)) {
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    if (pos_ < n && text_[pos_] == '.') {
        const std::size_t digits = ++pos_;
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        if (pos_ == digits) return std::unexpected(error_peek("invalid number"));
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!is_digit(next_or_null())) return std::unexpected(error_here("invalid number"));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    return {};
}

// Nested containers are tracked as a string of brackets and not by recursion, so each level costs
// one byte and no call stack. depth_left_ and first_in_container_ are not touched, which leaves
// the reader as it would be after reading one value.
std::expected<void, Error> Reader::skip_value() {
    if (auto colon = take_colon(); !colon) return colon;
    const std::size_t n = text_.size();
    std::string open;  // brackets of the containers being skipped, innermost last
    for (;;) {
        skip_white();
        if (pos_ == n) return std::unexpected(error_peek("EOF while parsing a value"));
        const char c = text_[pos_];
        // Set when the value met so far is only an opening bracket: what follows is then a first
        // element, a first key or the closing bracket, not a comma.
        bool opened = false;
        std::expected<void, Error> r;
        switch (c) {
        case 'n': ++pos_; r = ident("ull"); break;
        case 't': ++pos_; r = ident("rue"); break;
        case 'f': ++pos_; r = ident("alse"); break;
        case '"': ++pos_; r = skip_string(); break;
        case '[':
        case '{':
            open.push_back(c);
            ++pos_;
            opened = true;
            break;
        default:
            if (c != '-' && !is_digit(c)) return std::unexpected(error_peek("expected value"));
            r = skip_number();
        }
        if (!r) return r;
        // A scalar outside any skipped container is the whole value. Past this line open is not
        // empty, which the calls of open.back() need.
        if (!opened && open.empty()) return {};

        // Close what ends here, then find the start of the next value.
        bool after_value = !opened;
        for (;;) {
            skip_white();
            const bool list = open.back() == '[';
            if (pos_ == n)
                return std::unexpected(error_peek(list ? "EOF while parsing a list" : "EOF while parsing an object"));
            const char d = text_[pos_];
            // A comma counts only after a value. Straight after an opening bracket it is left for
            // the key test below or the next round to refuse.
            if (d == ',' && after_value) {
                ++pos_;
                break;
            }
            if (d == (list ? ']' : '}')) {
                ++pos_;
                open.pop_back();
                if (open.empty()) return {};
                after_value = true;
                continue;
            }
            if (after_value) return std::unexpected(error_peek(list ? "expected `,` or `]`" : "expected `,` or `}`"));
            break;
        }
        // In an object the next value comes after a key and a colon, so both are passed here and
        // the outer loop again starts at a value.
        if (open.back() == '{') {
            skip_white();
            if (pos_ == n) return std::unexpected(error_peek("EOF while parsing an object"));
            if (text_[pos_] != '"') return std::unexpected(error_peek("key must be a string"));
            ++pos_;
            if (auto s = skip_string(); !s) return s;
            skip_white();
            if (pos_ == n) return std::unexpected(error_peek("EOF while parsing an object"));
            if (text_[pos_] != ':') return std::unexpected(error_peek("expected `:`"));
            ++pos_;
        }
    }
}

// The outer loop reads one scalar or opens one container; the inner loop stores finished values
// and closes containers. For [[1],2] two brackets push two entries, the inner array takes 1 and
// closes, and it is moved into the outer one, which then takes 2 and is returned. A fault does not
// rewind the cursor.
std::expected<Value, Error> Reader::read_value(const ParseOptions& options) {
    // One loop over an explicit stack of the containers still open.
    struct Open {
        explicit Open(Value c) : container(std::move(c)) {}
        Value container;
        std::string key;                                     // objects: the member being read
        std::size_t replace = std::string::npos;             // LastWins: the member it overwrites
        std::unordered_map<std::string, std::size_t> names;  // large objects, when names are kept once
    };
    constexpr std::size_t kIndexFrom = 16;  // below this a scan is cheaper than a hash
    // With Keep no name is looked up, and repeated members are stored side by side.
    const bool unique = options.duplicates != Duplicates::Keep;

    const auto place = [&](Open& o, Value v) {
        if (o.container.is_array()) {
            o.container.as_array().push_back(std::move(v));
            return;
        }
        Object& members = o.container.as_object();
        // The overwritten member keeps its first position: {"a":1,"b":2,"a":3} becomes a = 3, b =
        // 2.
        if (o.replace != std::string::npos) {
            members[o.replace].second = std::move(v);
            return;
        }
        // Must come before the next line, which moves the key away. An empty index means that none
        // has been built yet; at the sixteenth member it is filled with the names so far, and from
        // then on this line keeps it up to date.
        if (unique && !o.names.empty()) o.names.emplace(o.key, members.size());
        members.emplace_back(std::move(o.key), std::move(v));
        if (unique && o.names.empty() && members.size() >= kIndexFrom)
            for (std::size_t i = 0; i < members.size(); ++i) o.names.emplace(members[i].first, i);
    };
    // Called just past a key and its white space, where a repeated one is reported.
    const auto take_key = [&](Open& o, std::string key) -> std::expected<void, Error> {
        // A position left over from the previous member would make place() overwrite that one
        // again.
        o.replace = std::string::npos;
        if (unique) {
            const Object& members = o.container.as_object();
            if (!o.names.empty()) {
                if (auto it = o.names.find(key); it != o.names.end()) o.replace = it->second;
            } else {
                // At most one member can match, since equal names are never stored twice in this
                // mode.
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members[i].first == key) o.replace = i;
            }
            if (o.replace != std::string::npos && options.duplicates == Duplicates::Reject)
                return std::unexpected(fail(fault::duplicate_field(key)));
        }
        o.key = std::move(key);
        return {};
    };

    const std::vector<std::size_t> sizes = container_sizes(text_, pos_);
    std::size_t opened_count = 0;
    // Each element takes at least two bytes, so a malformed text cannot ask for more.
    const std::size_t most = (text_.size() - pos_) / 2 + 1;
    const auto sized = [&](auto container) {
        // sizes is in the order of the opening brackets, so a running count finds the entry. The
        // scan may stop early in malformed text, hence the bounds test.
        if (opened_count < sizes.size()) container.reserve(std::min(sizes[opened_count], most));
        ++opened_count;
        return Value(std::move(container));
    };

    // Runs of numbers in an array, as in byte arrays, are read in this one loop.
    const auto next_in_array = [&](Array& elements) -> std::expected<bool, Error> {
        // Returns true with the cursor at an element that is not a number, which the main loop
        // then reads, and false when the array has closed. At the end of the text it also returns
        // true, and start_value() reports the early end.
        for (;;) {
            auto more = next_element();
            if (!more || !*more) return more;
            skip_white();
            if (pos_ == text_.size() || (text_[pos_] != '-' && !is_digit(text_[pos_]))) return true;
            auto num = number();
            if (!num) return std::unexpected(num.error());
            switch (num->kind) {
            case Value::Kind::Unsigned: elements.emplace_back(num->u); break;
            case Value::Kind::Signed: elements.emplace_back(static_cast<long long>(num->i)); break;
            default: elements.emplace_back(num->d); break;
            }
        }
    };

    std::vector<Open> stack;
    Value done;
    for (;;) {
        auto c = start_value();
        if (!c) return std::unexpected(c.error());
        // Set when the switch pushes a container, in which case done holds nothing to store yet.
        bool opened = false;
        switch (*c) {
        case 'n':
            ++pos_;
            if (auto r = ident("ull"); !r) return std::unexpected(r.error());
            done = Value();
            break;
        case 't':
        case 'f': {
            auto b = read_bool();
            if (!b) return std::unexpected(b.error());
            done = Value(*b);
            break;
        }
        case '"': {
            ++pos_;
            std::string text;
            if (auto r = string_into(text); !r) return std::unexpected(r.error());
            done = Value(std::move(text));
            break;
        }
        case '[':
            if (auto r = begin_array(); !r) return std::unexpected(r.error());
            stack.emplace_back(sized(Array{}));
            opened = true;
            break;
        case '{':
            if (auto r = begin_object(); !r) return std::unexpected(r.error());
            stack.emplace_back(sized(Object{}));
            opened = true;
            break;
        default: {
            if (*c != '-' && !is_digit(*c)) return std::unexpected(error_peek("expected value"));
            auto num = number();
            if (!num) return std::unexpected(num.error());
            done = num->value();
        }
        }

        // Hand the finished value to its container and close every container that
        // ends here, until one has another value to read.
        for (;;) {
            if (!opened) {
                // With no container open, the finished value is the result. Text after it stays
                // unread, for finish() or a further call.
                if (stack.empty()) return done;
                place(stack.back(), std::move(done));
            }
            opened = false;
            // The reference stays valid, as nothing is pushed on the stack before this loop is
            // left or the entry is popped.
            Open& top = stack.back();
            if (top.container.is_array()) {
                auto more = next_in_array(top.container.as_array());
                if (!more) return std::unexpected(more.error());
                if (*more) break;
            } else {
                auto key = next_key();
                if (!key) return std::unexpected(key.error());
                if (*key) {
                    if (auto r = take_key(top, std::move(**key)); !r) return std::unexpected(r.error());
                    break;
                }
                // Sorted only on closing, since replace and the name index hold positions among
                // the unsorted members. The sort is stable, so repeated names that were kept stay
                // in text order.
                if (options.sort_keys)
                    std::stable_sort(top.container.as_object().begin(), top.container.as_object().end(),
                                     [](const Member& a, const Member& b) { return a.first < b.first; });
            }
            // The closed container becomes the finished value, and the next round stores it in its
            // parent or returns it.
            done = std::move(top.container);
            stack.pop_back();
        }
    }
}

// Only white space may follow. read_value() does not look past the value it read, so parse() needs
// this call to refuse text such as "1 2".
std::expected<void, Error> Reader::finish() {
    skip_white();
    if (pos_ != text_.size()) return std::unexpected(error_peek("trailing characters"));
    return {};
}

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
    Reader reader(text, options.max_depth);
    auto v = reader.read_value(options);
    if (!v) return v;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return v;
}

// ---- Writers

void write_compact(const Value& v, std::string& out) {
    // Appends to out without clearing it. The function calls itself for each nested container, so
    // the call depth equals the nesting depth.
    if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first) out.push_back(',');
            first = false;
            write_compact(e, out);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : v.as_object()) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, m.first);
            out.push_back(':');
            write_compact(m.second, out);
        }
        out.push_back('}');
    } else {
        write_scalar(v, out);
    }
}

std::string write_compact(const Value& v) {
    std::string out;
    write_compact(v, out);
    return out;
}

std::string write_pretty(const Value& v) {
    std::string out;
    write_pretty_into(v, out, 0);
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow further.
    out.reserve(text.size() + 2);
    write_string(out, text);
    return out;
}

std::string format_double(double d) {
    // The texts for NaN and infinity are not JSON. write_scalar() writes null for such values
    // without coming here, while fault::describe() can show them in a message.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // -0.0 compares equal to 0, so the sign has to come from the sign bit.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

    // to_chars gives the shortest round-trip digits as d[.ddd]e±xx; lay them out.
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars() accepts a minus sign but no plus, so the plus is stepped over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);

    const int length = static_cast<int>(digits.size());
    const int point = exp10 + 1;  // digits before the decimal point
    // Whole numbers of up to 16 digits: 1500 has the digits 15 and point 4, so two zeros and ".0"
    // follow, giving 1500.0. 1e16 has point 17 and goes to the last branch.
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        // 12.5 has the digits 125 and point 2, so the point goes after the second digit.
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        // 0.00015 has the digits 15 and point -3, so three zeros follow "0.". The limit is point
        // -4, where 1e-5 is written 0.00001; 1e-6 takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // One digit stands before the point, so the exponent is point - 1: 1.5e300 has point 301.
        // No plus sign is written.
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

// ---- Fault wording

namespace fault {

// Scalars are shown with their content, containers by kind alone, so a message does not grow with
// an array or object.
std::string describe(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::Signed: return "integer `" + std::to_string(v.as_signed()) + "`";
    case Value::Kind::Float: return "floating point `" + format_double(v.as_float()) + "`";
    case Value::Kind::String: return "string " + describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
    }
    return {};
}

std::string describe_string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        auto [cp, len] = decode_utf8(s, i);
        if (len == 0) {
            cp = 0xFFFD;  // bytes that are not text show as the replacement character
            // Stepping over a single byte keeps the loop moving and gives each bad byte a mark of
            // its own.
            len = 1;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case 0: out += "\\0"; break;
        default:
            if (printable(cp)) {
                append_utf8(out, cp);
            } else {
                out += "\\u{";
                bool digits = false;
                for (int shift = 20; shift >= 0; shift -= 4) {
                    const unsigned nibble = (cp >> shift) & 0xF;
                    if (nibble == 0 && !digits && shift > 0) continue;
                    digits = true;
                    out.push_back(hex[nibble]);
                }
                out.push_back('}');
            }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string invalid_type(std::string_view what, std::string_view expected) {
    return "invalid type: " + std::string(what) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view what, std::string_view expected) {
    return "invalid value: " + std::string(what) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// The wording follows the count: one name stands alone, two are joined by "or", and three or more
// give "one of `a`, `b`, `c`". An empty list gets an ending of its own.
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& allowed) {
    std::string out = "unknown variant `";
    out.append(name);
    if (allowed.empty()) return out.append("`, there are no variants");
    out.append("`, expected ");
    if (allowed.size() > 2) out.append("one of ");
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i) out.append(allowed.size() == 2 ? " or " : ", ");
        out.append("`").append(allowed[i]).append("`");
    }
    return out;
}

}  // namespace fault

}  // namespace brevane::json
