// One JSON module for every layer: an order-keeping value, a strict reader with
// positions, a cursor for record readers that report faults where they stand,
// and compact and pretty writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brevane::json {

class Value;
using Member = std::pair<std::string, Value>;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // written order; duplicates only when parsed with Duplicates::Keep

struct Null {
    bool operator==(const Null&) const = default;
};

// Numbers keep their kind: non-negative integers are unsigned, negative integers
// signed, everything else (fraction, exponent, "-0", integers beyond both ranges) float.
class Value {
public:
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    // Like from_signed: 5 and 5u are the same value.
    Value(int i) : Value(static_cast<long long>(i)) {}
    Value(long i) : Value(static_cast<long long>(i)) {}
    Value(long long i) {
        if (i < 0) v_ = static_cast<std::int64_t>(i);
        else v_ = static_cast<std::uint64_t>(i);
    }
    Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    // Signed integers that are >= 0 are stored as unsigned so that 5 and 5u compare equal.
    static Value from_signed(std::int64_t i);

    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const;
    bool is_integer() const { return kind() == Kind::Unsigned || kind() == Kind::Signed; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors assume the kind was checked.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    double as_double() const;  // any number kind, converted
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object member lookup: the first member of that name, or nullptr (also for non-objects).
    const Value* find(std::string_view key) const;
    // Appends a member (objects only; turns a null value into an empty object first).
    Value& set(std::string key, Value v);

    bool operator==(const Value&) const = default;

private:
    std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Builds an object from members in the order given.
Value object(std::initializer_list<Member> members);

// A reader fault. Faults read from text carry their place; faults of readers of a
// parsed value do not.
struct Error {
    std::string message;
    bool has_position = false;
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // bytes of the line before the place

    // message, then " at line L column C" when positioned
    std::string text() const;
};

enum class Duplicates {
    Keep,      // every member in written order, repeated names included
    LastWins,  // each name once; a later value replaces the earlier one in place
    Reject,    // a repeated name fails with "duplicate field `name`"
};

struct ParseOptions {
    Duplicates duplicates = Duplicates::Keep;
    bool sort_keys = false;        // members held in ascending byte order of their names
    std::size_t max_depth = 127;   // open arrays and objects; one more fails "recursion limit exceeded"
};

// Parses one whole document: only white space may follow the value ("trailing characters").
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// Compact: no white space. Pretty: two-space indent, ": " after keys, "[]" and "{}" when empty.
// Non-finite floats are written as null.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
void write_compact(const Value& v, std::string& out);
// A JSON string literal with the writer's escapes.
std::string quote(std::string_view text);

// The shortest digits that read back to the same double: plain for magnitudes in
// [1e-5, 1e16) with ".0" on whole numbers, else with an exponent ("1e20", "1.5e-7",
// "1.8446744073709552e19"); -0 is "-0.0". Used by the writer and in messages.
std::string format_double(double d);

// Wording of data faults, shared by every record reader.
namespace fault {
// "null", "boolean `true`", "integer `7`", "floating point `1.5`", "string \"a\"", "sequence", "map"
std::string describe(const Value& v);
// A string as it is quoted in messages, quotation marks included: \" \\ \t \n \r \0,
// other control and non-printable characters as \u{1b}.
std::string describe_string(std::string_view s);
std::string invalid_type(std::string_view what, std::string_view expected);   // "invalid type: W, expected E"
std::string invalid_value(std::string_view what, std::string_view expected);  // "invalid value: W, expected E"
std::string missing_field(std::string_view field);                           // "missing field `f`"
std::string duplicate_field(std::string_view field);                         // "duplicate field `f`"
// "unknown variant `n`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& allowed);
}  // namespace fault

// A cursor over JSON text for record readers: they pull tokens in reading order and
// report a fault at the place reading stands, with the reader's own syntax messages.
class Reader {
public:
    enum class Token { Null, Bool, Number, String, Array, Object };

    struct Number {
        Value::Kind kind = Value::Kind::Unsigned;  // Unsigned, Signed or Float
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
        Value value() const;
    };

    // Holds a view: the text must outlive the reader.
    explicit Reader(std::string_view text, std::size_t max_depth = 127);

    // Skips white space and tells what the next value is; fails "EOF while parsing a
    // value" at the end and "expected value" on any other byte.
    std::expected<Token, Error> peek();

    // Objects: begin_object consumes "{" (counts one nesting level); next_key answers
    // the next decoded key or nothing at "}" (consumed; leaves the level). After a key
    // the place is just past it and the white space after it, where a repeated key is
    // reported; the ':' is checked by whatever reads the value next.
    std::expected<void, Error> begin_object();
    std::expected<std::optional<std::string>, Error> next_key();
    // Arrays: begin_array consumes "["; next_element answers true when a value follows,
    // false at "]" (consumed).
    std::expected<void, Error> begin_array();
    std::expected<bool, Error> next_element();

    // Each begin_* and read_* expects its own kind of value (see peek); another one
    // fails "expected value".
    std::expected<void, Error> read_null();
    std::expected<bool, Error> read_bool();
    std::expected<Number, Error> read_number();
    std::expected<std::string, Error> read_string();
    // As read_string, without a copy: a string without escapes is answered as a view of
    // the text; one with escapes is decoded into `scratch`, which the view then shows.
    std::expected<std::string_view, Error> read_string_view(std::string& scratch);
    // A whole value as a tree, depth counted against the reader's own limit from the
    // current level (options.max_depth is not used here).
    std::expected<Value, Error> read_value(const ParseOptions& options = {});
    // A whole value checked for syntax and dropped; not counted against the depth limit.
    std::expected<void, Error> skip_value();

    // Only white space may remain, else "trailing characters".
    std::expected<void, Error> finish();

    // A data fault at the current place.
    Error fail(std::string message) const;
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }

private:
    std::expected<void, Error> take_colon();
    std::expected<char, Error> start_value();
    std::expected<void, Error> open(char bracket);
    std::expected<void, Error> ident(std::string_view rest);
    std::expected<Number, Error> number();
    std::expected<void, Error> string_into(std::string& out);
    std::expected<void, Error> escape_into(std::string& out);
    std::expected<std::uint16_t, Error> hex4();
    std::expected<void, Error> skip_number();
    std::expected<void, Error> skip_string();
    void skip_white();
    Error error_here(std::string message) const;
    Error error_peek(std::string message) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_left_;
    std::vector<bool> first_in_container_;  // comma handling per open container
    bool colon_pending_ = false;            // a key was read, its ':' not yet
};

}  // namespace brevane::json
