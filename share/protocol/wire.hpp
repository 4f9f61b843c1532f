// Reading and writing helpers shared by every protocol record.
//
// A record reader is written once, as a template over a cursor: TextCursor pulls
// tokens from JSON text (faults carry their place), TreeCursor walks a value held
// in memory (the "args" that came before its tag, or the front end's parsed
// arguments; faults carry no place). Both cursors offer the same operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace brevane::share::wire {

using json::Error;
template <class T>
using Read = std::expected<T, Error>;
using Token = json::Reader::Token;
using Number = json::Reader::Number;

// Members once (the later value stands) and in ascending byte order, at every depth.
void normalize(json::Value& v);

class TreeCursor;

class TextCursor {
public:
    static constexpr bool kText = true;
    // redact: describe values met by their kind alone, never their content (handshake
    // records carry credentials before anyone is signed in).
    explicit TextCursor(json::Reader& r, bool redact = false) : r_(r), redact_(redact) {}

    Read<Token> peek() { return r_.peek(); }
    Read<void> begin_object() { return r_.begin_object(); }
    Read<std::optional<std::string>> next_key() { return r_.next_key(); }
    Read<void> begin_array() { return r_.begin_array(); }
    Read<bool> next_element() { return r_.next_element(); }
    Read<void> read_null() { return r_.read_null(); }
    Read<bool> read_bool() { return r_.read_bool(); }
    Read<Number> read_number() { return r_.read_number(); }
    Read<std::string> read_string() { return r_.read_string(); }
    Read<std::string_view> read_string_view(std::string& scratch) { return r_.read_string_view(scratch); }
    Read<json::Value> read_value(const json::ParseOptions& o) { return r_.read_value(o); }
    Read<void> skip_value() { return r_.skip_value(); }
    Error fail(std::string message) const { return r_.fail(std::move(message)); }
    // A fault found in a held value once the tag is known: reported at the end of the
    // tag's value, or just past the object's closing brace when that follows.
    Error fail_after_tag(std::string message) const;
    bool redact() const { return redact_; }

    // Held values keep every member in written order, repeated names included.
    using Held = json::Value;
    Read<Held> hold() { return r_.read_value(json::ParseOptions{json::Duplicates::Keep, false, 127}); }
    static const json::Value& held_value(const Held& h) { return h; }

    json::Reader& reader() { return r_; }

private:
    json::Reader& r_;
    bool redact_;
};

class TreeCursor {
public:
    static constexpr bool kText = false;
    explicit TreeCursor(const json::Value& v, bool redact = false) : next_(&v), redact_(redact) {}

    Read<Token> peek();
    Read<void> begin_object();
    Read<std::optional<std::string>> next_key();
    Read<void> begin_array();
    Read<bool> next_element();
    Read<void> read_null();
    Read<bool> read_bool();
    Read<Number> read_number();
    Read<std::string> read_string();
    // A view of the held string (scratch is not needed).
    Read<std::string_view> read_string_view(std::string& scratch);
    Read<json::Value> read_value(const json::ParseOptions& o);
    Read<void> skip_value();
    Error fail(std::string message) const {
        Error e;
        e.message = std::move(message);
        return e;
    }
    Error fail_after_tag(std::string message) const { return fail(std::move(message)); }
    bool redact() const { return redact_; }

    using Held = const json::Value*;
    Read<Held> hold();
    static const json::Value& held_value(const Held& h) { return *h; }

    // The value about to be read (nullptr when none is pending).
    const json::Value* current() const { return next_; }

private:
    const json::Value* take();
    struct Frame {
        const json::Value* container;
        std::size_t index;
    };
    const json::Value* next_;
    std::vector<Frame> stack_;
    bool redact_;
};

// --- value descriptions and scalar fields ---

std::string describe_redacted(const json::Value& v);

inline std::string describe_number(const Number& n, bool redact) {
    json::Value v = n.value();
    return redact ? describe_redacted(v) : json::fault::describe(v);
}

// Describes the next value for a type fault: scalars are read past, containers are
// opened (which counts their nesting level) but not read.
template <class C>
Read<std::string> describe_next(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
    case Token::Null:
        if (auto r = c.read_null(); !r) return std::unexpected(r.error());
        return std::string("null");
    case Token::Bool: {
        auto b = c.read_bool();
        if (!b) return std::unexpected(b.error());
        if (c.redact()) return std::string("boolean");
        return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case Token::Number: {
        auto n = c.read_number();
        if (!n) return std::unexpected(n.error());
        return describe_number(*n, c.redact());
    }
    case Token::String: {
        auto s = c.read_string();
        if (!s) return std::unexpected(s.error());
        if (c.redact()) return std::string("string");
        return "string " + json::fault::describe_string(*s);
    }
    case Token::Array:
        if (auto r = c.begin_array(); !r) return std::unexpected(r.error());
        return std::string("sequence");
    case Token::Object:
        if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
        return std::string("map");
    }
    return std::string();
}

template <class C>
Error type_fault(C& c, std::string_view expected) {
    auto what = describe_next(c);
    if (!what) return what.error();
    return c.fail(json::fault::invalid_type(*what, expected));
}

template <class C>
Error unknown_variant(const C& c, std::string_view name, const std::vector<std::string_view>& names) {
    if (c.redact()) {
        std::string m = json::fault::unknown_variant("", names);
        // "unknown variant ``, expected ..." without the name met
        const std::string_view empty = "unknown variant ``";
        return c.fail("unknown variant" + m.substr(empty.size()));
    }
    return c.fail(json::fault::unknown_variant(name, names));
}

inline std::optional<std::size_t> find_name(std::string_view s, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    return std::nullopt;
}

template <class C>
Read<std::string> read_string_field(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::String) return std::unexpected(type_fault(c, "a string"));
    return c.read_string();
}

// As read_string_field, without copying a string that has no escapes; the view lasts as
// long as the text (or tree) and `scratch`.
template <class C>
Read<std::string_view> read_string_view_field(C& c, std::string& scratch) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::String) return std::unexpected(type_fault(c, "a string"));
    return c.read_string_view(scratch);
}

template <class C>
Read<std::uint64_t> read_u64(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Number) return std::unexpected(type_fault(c, "u64"));
    auto n = c.read_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
    case json::Value::Kind::Unsigned: return n->u;
    case json::Value::Kind::Signed:
        return std::unexpected(c.fail(json::fault::invalid_value(describe_number(*n, c.redact()), "u64")));
    default: return std::unexpected(c.fail(json::fault::invalid_type(describe_number(*n, c.redact()), "u64")));
    }
}

template <class C>
Read<std::uint32_t> read_u32(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Number) return std::unexpected(type_fault(c, "u32"));
    auto n = c.read_number();
    if (!n) return std::unexpected(n.error());
    if (n->kind == json::Value::Kind::Unsigned && n->u <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(n->u);
    if (n->kind == json::Value::Kind::Float)
        return std::unexpected(c.fail(json::fault::invalid_type(describe_number(*n, c.redact()), "u32")));
    return std::unexpected(c.fail(json::fault::invalid_value(describe_number(*n, c.redact()), "u32")));
}

template <class C>
Read<std::int64_t> read_i64(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Number) return std::unexpected(type_fault(c, "i64"));
    auto n = c.read_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
    case json::Value::Kind::Signed: return n->i;
    case json::Value::Kind::Unsigned:
        if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n->u);
        return std::unexpected(c.fail(json::fault::invalid_value(describe_number(*n, c.redact()), "i64")));
    default: return std::unexpected(c.fail(json::fault::invalid_type(describe_number(*n, c.redact()), "i64")));
    }
}

template <class C>
Read<bool> read_boolean(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Bool) return std::unexpected(type_fault(c, "a boolean"));
    return c.read_bool();
}

// A JSON value as commands hold it: members once, the later value standing, sorted.
template <class C>
Read<json::Value> read_any(C& c) {
    return c.read_value(json::ParseOptions{json::Duplicates::LastWins, true, 127});
}

template <class C>
Read<json::Array> read_sequence(C& c) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Array) return std::unexpected(type_fault(c, "a sequence"));
    auto v = read_any(c);
    if (!v) return std::unexpected(v.error());
    return std::move(v->as_array());
}

// A name given as a string, or as an object of one member whose value is null
// ({"whoami":null}). From text an other value is a syntax fault "expected value";
// from a held value it is described.
template <class C>
Read<std::size_t> read_unit_name(C& c, const std::vector<std::string_view>& names) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::String) {
        auto s = c.read_string();
        if (!s) return std::unexpected(s.error());
        auto i = find_name(*s, names);
        if (!i) return std::unexpected(unknown_variant(c, *s, names));
        return *i;
    }
    if constexpr (C::kText) {
        if (*t != Token::Object) return std::unexpected(c.fail("expected value"));
        if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
        auto key = c.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(c.fail("expected value"));
        auto i = find_name(**key, names);
        if (!i) return std::unexpected(unknown_variant(c, **key, names));
        auto vt = c.peek();
        if (!vt) return std::unexpected(vt.error());
        if (*vt != Token::Null) return std::unexpected(type_fault(c, "unit"));
        if (auto r = c.read_null(); !r) return std::unexpected(r.error());
        auto more = c.next_key();
        if (!more) return std::unexpected(more.error());
        if (*more) return std::unexpected(c.fail("expected value"));
        return *i;
    } else {
        const json::Value* v = c.current();
        if (*t != Token::Object) return std::unexpected(type_fault(c, "string or map"));
        if (v->as_object().size() != 1)
            return std::unexpected(c.fail(json::fault::invalid_value("map", "map with a single key")));
        const auto& [name, inner] = v->as_object().front();
        auto i = find_name(name, names);
        if (!i) return std::unexpected(unknown_variant(c, name, names));
        if (!inner.is_null()) {
            std::string what = c.redact() ? describe_redacted(inner) : json::fault::describe(inner);
            return std::unexpected(c.fail(json::fault::invalid_type(what, "unit")));
        }
        if (auto r = c.skip_value(); !r) return std::unexpected(r.error());
        return *i;
    }
}

// --- records described by a table of fields ---

template <class S, class M>
struct Field {
    std::string_view name;
    M S::*member;
    bool required = true;
};
template <class S, class M>
constexpr Field<S, M> field(std::string_view name, M S::*member, bool required = true) {
    return Field<S, M>{name, member, required};
}

// Specialised per record: `static constexpr std::string_view word` (the record word of
// type faults) and `static constexpr auto list` (a tuple of fields in declared order).
template <class S>
struct Fields;

template <class S>
concept TableRecord = requires { Fields<S>::list; Fields<S>::word; };

// Value readers and writers per field type; records add overloads beside their types.
template <class C>
Read<void> read_into(C& c, std::string& out) {
    auto s = read_string_field(c);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}
template <class C>
Read<void> read_into(C& c, std::uint64_t& out) {
    auto n = read_u64(c);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}
template <class C>
Read<void> read_into(C& c, std::uint32_t& out) {
    auto n = read_u32(c);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}
template <class C>
Read<void> read_into(C& c, std::int64_t& out) {
    auto n = read_i64(c);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}
template <class C>
Read<void> read_into(C& c, bool& out) {
    auto b = read_boolean(c);
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
}
template <class C>
Read<void> read_into(C& c, json::Value& out) {
    auto v = read_any(c);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}
template <class C>
Read<void> read_into(C& c, json::Array& out) {
    auto v = read_sequence(c);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}
template <class C, class T>
Read<void> read_into(C& c, std::optional<T>& out);
template <class C, class T>
Read<void> read_into(C& c, std::vector<T>& out);
template <class C, TableRecord S>
Read<void> read_into(C& c, S& out);

template <class C, class T>
Read<void> read_into(C& c, std::optional<T>& out) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t == Token::Null) {
        out.reset();
        return c.read_null();
    }
    T v{};
    if (auto r = read_into(c, v); !r) return r;
    out = std::move(v);
    return {};
}

template <class C, class T>
Read<void> read_into(C& c, std::vector<T>& out) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Array) return std::unexpected(type_fault(c, "a sequence"));
    if (auto r = c.begin_array(); !r) return r;
    out.clear();
    for (;;) {
        auto more = c.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        T v{};
        if (auto r = read_into(c, v); !r) return r;
        out.push_back(std::move(v));
    }
}

// Reads an object field by field: keys in any order, unknown keys skipped, a repeated
// field refused where its key stands, missing required fields named in declared order
// once the object ends.
template <class C, class S>
Read<void> read_table(C& c, S& out, std::string_view word) {
    constexpr auto list = Fields<S>::list;
    constexpr std::size_t count = std::tuple_size_v<decltype(list)>;
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Object) return std::unexpected(type_fault(c, word));
    if (auto r = c.begin_object(); !r) return r;
    std::array<bool, count> seen{};
    for (;;) {
        auto key = c.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        bool matched = false;
        Read<void> result;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (([&] {
                 if (matched || std::get<I>(list).name != **key) return;
                 matched = true;
                 if (seen[I]) {
                     result = std::unexpected(c.fail(json::fault::duplicate_field(**key)));
                     return;
                 }
                 seen[I] = true;
                 result = read_into(c, out.*(std::get<I>(list).member));
             }()),
             ...);
        }(std::make_index_sequence<count>{});
        if (!matched) result = c.skip_value();
        if (!result) return result;
    }
    std::optional<std::string_view> missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((!missing && std::get<I>(list).required && !seen[I] ? (void)(missing = std::get<I>(list).name) : void()),
         ...);
    }(std::make_index_sequence<count>{});
    if (missing) return std::unexpected(c.fail(json::fault::missing_field(*missing)));
    return {};
}

template <class C, TableRecord S>
Read<void> read_into(C& c, S& out) {
    return read_table(c, out, Fields<S>::word);
}

// --- writing ---

inline void write_key(std::string& out, std::string_view key, bool& first) {
    if (!first) out.push_back(',');
    first = false;
    out.append(json::quote(key));
    out.push_back(':');
}

inline void write_value(std::string& out, const std::string& s) { out.append(json::quote(s)); }
inline void write_value(std::string& out, std::uint64_t n) { out.append(std::to_string(n)); }
inline void write_value(std::string& out, std::uint32_t n) { out.append(std::to_string(n)); }
inline void write_value(std::string& out, std::int64_t n) { out.append(std::to_string(n)); }
inline void write_value(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void write_value(std::string& out, const json::Value& v) { json::write_compact(v, out); }
inline void write_value(std::string& out, const json::Array& a) { json::write_compact(json::Value(a), out); }
template <class T>
void write_value(std::string& out, const std::optional<T>& v);
template <class T>
void write_value(std::string& out, const std::vector<T>& v);
template <TableRecord S>
void write_value(std::string& out, const S& s);

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
    if (v) write_value(out, *v);
    else out.append("null");
}
template <class T>
void write_value(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        write_value(out, v[i]);
    }
    out.push_back(']');
}
template <TableRecord S>
void write_value(std::string& out, const S& s) {
    constexpr auto list = Fields<S>::list;
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            ((write_key(out, f.name, first), write_value(out, s.*(f.member))), ...);
        },
        list);
    out.push_back('}');
}

// Reads one whole record from a frame's text: the value, then only white space.
template <class T, class F>
Read<T> parse_text(std::string_view text, F&& read, bool redact = false) {
    json::Reader r(text);
    TextCursor c(r, redact);
    auto v = read(c);
    if (!v) return v;
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    return v;
}

template <class T>
std::string to_text(const T& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace brevane::share::wire
