/*
 * Reads the arguments of one command from JSON text and converts them to C++ types. Parsing walks
 * the payload once and records where each top-level value starts; a value is converted later, from
 * its own text, when it is asked for. Most types go through a json::Value tree and an overload
 * picked by a tag, while byte arrays are read straight from the text or taken from binary parts
 * sent beside it. Converters return plain messages without knowing which argument they handle, and
 * the key and command are put around them separately.
 */
#include "src/shell/args.hpp"

#include <limits>

#include "base/text.hpp"

namespace brevane::shell {

using json::Reader;
using json::Value;
namespace fault = json::fault;

// Errors in the syntax of any argument surface here, even for one the command never asks for,
// because every value is skipped over once. The parts vector is borrowed, not copied: it must
// outlive the returned Args, and its elements are moved out as they are named.
std::expected<Args, json::Error> Args::parse(std::string_view command, std::optional<std::string_view> payload,
                                             std::vector<Bytes>* parts) {
    Args a;
    a.command_ = command;
    // An empty list counts as no parts at all, so parts_ being set means there is at least one.
    if (parts && !parts->empty()) {
        a.parts_ = parts;
        a.taken_.assign(parts->size(), false);
    }
    // Without a payload no offsets are recorded, so every lookup by key finds nothing.
    if (!payload) {
        a.raw_ = true;
        return a;
    }
    a.text_ = *payload;
    Reader r(a.text_);
    auto token = r.peek();
    if (!token) return std::unexpected(token.error());
    if (*token == Reader::Token::Object) {
        if (auto ok = r.begin_object(); !ok) return std::unexpected(ok.error());
        for (;;) {
            auto key = r.next_key();
            if (!key) return std::unexpected(key.error());
            // The outer result carries a syntax error, the inner one says whether another key
            // came; an empty inner result is the end of the object.
            if (!*key) break;
            // Past the colon, at the value's first byte.
            if (auto t = r.peek(); !t) return std::unexpected(t.error());
            // A repeated key: the later value stands.
            a.offsets_.insert_or_assign(std::move(**key), r.offset());
            if (auto ok = r.skip_value(); !ok) return std::unexpected(ok.error());
        }
    } else if (auto ok = r.skip_value(); !ok) {
        // A payload that is not an object is still checked to its end, but it has no keys to look
        // up.
        return std::unexpected(ok.error());
    }
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return a;
}

// The inner text is what a converter reported; this adds the key first and then the command.
std::string Args::failure(std::string_view key, std::string_view inner) const {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command_;
    s += "`: ";
    s += inner;
    return s;
}

// The text returned starts at the value but runs on to the end of the payload. With {"a":1,"b":2}
// the offset of a is 5, so the result is 1,"b":2} and the caller must read one value and stop
// there. A missing key gives nullopt, while a key holding null gives its text.
std::optional<std::string_view> Args::value_text(std::string_view key) const {
    auto it = offsets_.find(key);
    if (it == offsets_.end()) return std::nullopt;
    return text_.substr(it->second);
}

// False when the call came without parts, so an object is then reported as a wrong type by the
// byte reader. Text that cannot be peeked is also false, which leaves the error to whoever reads
// it next.
bool Args::names_part(std::string_view text) const {
    if (!parts_) return false;
    auto t = Reader(text).peek();
    return t && *t == Reader::Token::Object;
}

// Call only after names_part has said yes, since parts_ is used without a check. Although const,
// this consumes: the bytes are moved out, and the part stays taken even if a later argument fails.
std::expected<Bytes, std::string> Args::take_part(std::string_view text) const {
    auto v = tree(text);
    if (!v) return std::unexpected(v.error());
    // Exactly one key is accepted, and its number must be of the unsigned kind, so {"$part":-1} or
    // an extra key gets the message below.
    const auto* index = v->is_object() && v->as_object().size() == 1 ? v->find("$part") : nullptr;
    if (!index || index->kind() != Value::Kind::Unsigned) {
        return std::unexpected("a binary part is named as {\"$part\": its index}, not " + fault::describe(*v));
    }
    std::uint64_t i = index->as_unsigned();
    if (i >= parts_->size()) {
        return std::unexpected("the call has no binary part " + std::to_string(i) + " (it has " +
                               std::to_string(parts_->size()) + ")");
    }
    // A moved-from part would otherwise be handed out a second time with its bytes gone, so the
    // flag turns that into an error.
    if (taken_[i]) return std::unexpected("binary part " + std::to_string(i) + " is named twice");
    taken_[i] = true;
    return std::move((*parts_)[i]);
}

// Elements may mix both forms: [[1,2],{"$part":0}] gives the bytes 1 and 2, then the whole of part
// 0.
std::expected<std::vector<Bytes>, std::string> Args::byte_list(std::string_view text) const {
    Reader r(text, 126);
    auto token = r.peek();
    if (!token) return std::unexpected(token.error().message);
    if (*token != Reader::Token::Array) {
        // Anything but an array goes through the tree converter, which refuses it with the usual
        // type message.
        auto v = tree(text);
        if (!v) return std::unexpected(v.error());
        return convert::from(*v, convert::tag<std::vector<Bytes>>{});
    }
    if (auto ok = r.begin_array(); !ok) return std::unexpected(ok.error().message);
    std::vector<Bytes> out;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error().message);
        if (!*more) break;
        if (auto t = r.peek(); !t) return std::unexpected(t.error().message);
        // The element is read by a separate reader from this position; r itself has not moved and
        // passes over the same element below, after the conversion succeeded.
        std::string_view element = text.substr(r.offset());
        auto b = names_part(element) ? take_part(element) : convert::bytes_from_text(element);
        if (!b) return std::unexpected(b.error());
        out.push_back(std::move(*b));
        if (auto ok = r.skip_value(); !ok) return std::unexpected(ok.error().message);
    }
    return out;
}

std::expected<Value, std::string> Args::tree(std::string_view text) const {
    // The argument object itself is the first nesting level.
    Reader r(text, 126);
    json::ParseOptions options;
    // Agrees with parse, where a repeated key also keeps its later value, so nested objects behave
    // like the top level.
    options.duplicates = json::Duplicates::LastWins;
    options.sort_keys = true;
    options.max_depth = 126;
    auto v = r.read_value(options);
    if (!v) return std::unexpected(v.error().message);
    return std::move(*v);
}

namespace convert {
namespace {

std::string mismatch(const Value& v, std::string_view expected) {
    return fault::invalid_type(fault::describe(v), expected);
}

// Stops at the first element that fails and returns its message unchanged, without the index.
template <class T, class F>
std::expected<std::vector<T>, std::string> sequence(const Value& v, F element) {
    if (!v.is_array()) return std::unexpected(mismatch(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
        auto x = element(e);
        if (!x) return std::unexpected(x.error());
        out.push_back(std::move(*x));
    }
    return out;
}

template <class T, std::size_t N, class F>
std::expected<std::array<T, N>, std::string> fixed(const Value& v, std::string_view expected, F element) {
    if (!v.is_array()) return std::unexpected(mismatch(v, expected));
    const auto& a = v.as_array();
    // The length is checked before any element, so [1,2,3] for a pair reports length 3 even if its
    // elements are wrong too.
    if (a.size() != N) {
        return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected " + std::string(expected));
    }
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto x = element(a[i]);
        if (!x) return std::unexpected(x.error());
        out[i] = *x;
    }
    return out;
}

// A number of an integer kind outside the range is an invalid value; any other kind, a float
// included, is an invalid type. The bound hi must not be negative, because it is cast to unsigned
// for the comparison. For i32, 2147483648 is refused and 2147483647 passes.
std::expected<std::int64_t, std::string> integer(const Value& v, std::int64_t lo, std::int64_t hi,
                                                 std::string_view word) {
    switch (v.kind()) {
        case Value::Kind::Unsigned:
            if (v.as_unsigned() > static_cast<std::uint64_t>(hi)) {
                return std::unexpected(fault::invalid_value(fault::describe(v), word));
            }
            return static_cast<std::int64_t>(v.as_unsigned());
        case Value::Kind::Signed:
            // Only the lower bound is tested, which relies on the signed kind carrying negative
            // numbers and the unsigned kind the rest.
            if (v.as_signed() < lo) return std::unexpected(fault::invalid_value(fault::describe(v), word));
            return v.as_signed();
        default:
            return std::unexpected(mismatch(v, word));
    }
}

std::expected<std::uint64_t, std::string> unsigned_integer(const Value& v, std::uint64_t hi, std::string_view word) {
    switch (v.kind()) {
        case Value::Kind::Unsigned:
            if (v.as_unsigned() > hi) return std::unexpected(fault::invalid_value(fault::describe(v), word));
            return v.as_unsigned();
        // A signed number is a value fault rather than a type fault: it is an integer, just not
        // one that fits.
        case Value::Kind::Signed:
            return std::unexpected(fault::invalid_value(fault::describe(v), word));
        default:
            return std::unexpected(mismatch(v, word));
    }
}

std::expected<std::uint8_t, std::string> byte(const Value& v) {
    auto b = unsigned_integer(v, 255, "u8");
    if (!b) return std::unexpected(b.error());
    return static_cast<std::uint8_t>(*b);
}

std::expected<Bytes, std::string> byte_array(const Value& v) { return sequence<std::uint8_t>(v, byte); }

}  // namespace

std::expected<std::string, std::string> from(const Value& v, tag<std::string>) {
    if (!v.is_string()) return std::unexpected(mismatch(v, "a string"));
    return v.as_string();
}

std::expected<Path, std::string> from(const Value& v, tag<Path>) {
    auto text = from(v, tag<std::string>{});
    if (!text) return std::unexpected(text.error());
    // The page's text of a path carries its bytes (text::path_text).
    std::string bytes = text::path_bytes(*text);
    // A JSON string can carry a NUL, but system calls end a path at the first one and would act on
    // a shorter path than the one given.
    if (bytes.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
    return Path{std::move(bytes)};
}

std::expected<bool, std::string> from(const Value& v, tag<bool>) {
    if (!v.is_bool()) return std::unexpected(mismatch(v, "a boolean"));
    return v.as_bool();
}

std::expected<std::int32_t, std::string> from(const Value& v, tag<std::int32_t>) {
    auto i = integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!i) return std::unexpected(i.error());
    return static_cast<std::int32_t>(*i);
}

std::expected<std::uint32_t, std::string> from(const Value& v, tag<std::uint32_t>) {
    auto u = unsigned_integer(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!u) return std::unexpected(u.error());
    return static_cast<std::uint32_t>(*u);
}

std::expected<std::size_t, std::string> from(const Value& v, tag<std::size_t>) {
    return unsigned_integer(v, std::numeric_limits<std::size_t>::max(), "usize");
}

// Only the upper bound can fail here: 9223372036854775808 is refused instead of wrapping to a
// negative number.
std::expected<std::int64_t, std::string> from(const Value& v, tag<std::int64_t>) {
    return integer(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

// Integer kinds pass as well, so a coordinate may be written 1 or 1.0.
std::expected<double, std::string> from(const Value& v, tag<double>) {
    if (!v.is_number()) return std::unexpected(mismatch(v, "f64"));
    return v.as_double();
}

std::expected<Value, std::string> from(const Value& v, tag<Value>) { return v; }

std::expected<std::vector<Bytes>, std::string> from(const Value& v, tag<std::vector<Bytes>>) {
    return sequence<Bytes>(v, byte_array);
}

std::expected<std::vector<std::string>, std::string> from(const Value& v, tag<std::vector<std::string>>) {
    return sequence<std::string>(v, [](const Value& e) { return from(e, tag<std::string>{}); });
}

std::expected<std::vector<std::size_t>, std::string> from(const Value& v, tag<std::vector<std::size_t>>) {
    return sequence<std::size_t>(v, [](const Value& e) { return from(e, tag<std::size_t>{}); });
}

// The inner arrays must hold exactly two indices each, as in [[0,3],[4,9]]; an empty outer array
// gives an empty list.
std::expected<std::vector<Pair>, std::string> from(const Value& v, tag<std::vector<Pair>>) {
    return sequence<Pair>(v, [](const Value& e) {
        return fixed<std::size_t, 2>(e, "a tuple of size 2", [](const Value& x) { return from(x, tag<std::size_t>{}); });
    });
}

std::expected<PairU32, std::string> from(const Value& v, tag<PairU32>) {
    return fixed<std::uint32_t, 2>(v, "a tuple of size 2", [](const Value& x) { return from(x, tag<std::uint32_t>{}); });
}

std::expected<std::array<double, 4>, std::string> from(const Value& v, tag<std::array<double, 4>>) {
    return fixed<double, 4>(v, "an array of length 4", [](const Value& x) { return from(x, tag<double>{}); });
}

std::expected<std::array<double, 6>, std::string> from(const Value& v, tag<std::array<double, 6>>) {
    return fixed<double, 6>(v, "an array of length 6", [](const Value& x) { return from(x, tag<double>{}); });
}

// Reads the numbers directly into bytes, without building a json::Value for each one. It stops at
// the closing bracket, so text that continues past the array, as value_text returns it, does no
// harm.
std::expected<Bytes, std::string> bytes_from_text(std::string_view text) {
    Reader r(text, 126);
    // Reads the offending value through the same reader in order to describe it, so it must be
    // called while r still stands before that value. If the value itself is malformed, the syntax
    // error is returned instead.
    auto value_fault = [&](std::string_view expected) -> std::string {
        auto v = r.read_value();
        if (!v) return v.error().message;
        return mismatch(*v, expected);
    };
    auto token = r.peek();
    if (!token) return std::unexpected(token.error().message);
    if (*token != Reader::Token::Array) return std::unexpected(value_fault("a sequence"));
    if (auto ok = r.begin_array(); !ok) return std::unexpected(ok.error().message);
    Bytes out;
    // At least two characters per number ("0,"): one reservation, no growing.
    out.reserve(text.size() / 2 + 1);
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error().message);
        if (!*more) break;
        auto t = r.peek();
        if (!t) return std::unexpected(t.error().message);
        if (*t != Reader::Token::Number) return std::unexpected(value_fault("u8"));
        auto n = r.read_number();
        if (!n) return std::unexpected(n.error().message);
        if (n->kind == Value::Kind::Unsigned && n->u <= 255) {
            out.push_back(static_cast<std::uint8_t>(n->u));
            continue;
        }
        // The number has already been consumed, so value_fault cannot be used and the value is
        // rebuilt from what was read. 1.5 is a type fault; 256 and -1 are value faults, as in the
        // tree conversion.
        Value v = n->value();
        if (n->kind == Value::Kind::Float) return std::unexpected(mismatch(v, "u8"));
        return std::unexpected(fault::invalid_value(fault::describe(v), "u8"));
    }
    return out;
}

}  // namespace convert
}  // namespace brevane::shell
