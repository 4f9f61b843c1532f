// Adjacently tagged unions: {"<tag>": name, "args": {...}}, the two keys in either
// order. "args" met first is held whole and read once the tag is known.
#pragma once

#include <optional>
#include <variant>
#include <string_view>
#include <vector>

#include "share/protocol/wire.hpp"

namespace brevane::share::wire {

struct Adjacent {
    std::string_view tag;   // "command", "response", "greeting", "welcome"
    std::string_view word;  // "adjacently tagged enum Command"
    const std::vector<std::string_view>* names;
    // The tag is a plain identifier (a string only, other values described); else it
    // may also be a one-member object {"name":null}.
    bool identifier = false;
};

template <class C>
Read<std::size_t> read_tag(C& c, const Adjacent& a) {
    if (!a.identifier) return read_unit_name(c, *a.names);
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::String) return std::unexpected(type_fault(c, "variant identifier"));
    auto s = c.read_string();
    if (!s) return std::unexpected(s.error());
    auto i = find_name(*s, *a.names);
    if (!i) return std::unexpected(unknown_variant(c, *s, *a.names));
    return *i;
}

// read_args(index, cursor) reads the variant's "args" (any cursor type); unit(index)
// answers the variant without data, or nothing when the variant needs "args".
template <class T, class C, class ReadArgs, class Unit>
Read<T> read_adjacent(C& c, const Adjacent& a, ReadArgs&& read_args, Unit&& unit) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Object) return std::unexpected(type_fault(c, a.word));
    if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
    std::optional<std::size_t> tag;
    typename C::Held held{};
    bool holding = false;
    bool args_seen = false;
    std::optional<T> result;
    for (;;) {
        auto key = c.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (**key == a.tag) {
            if (tag) return std::unexpected(c.fail(json::fault::duplicate_field(a.tag)));
            auto i = read_tag(c, a);
            if (!i) return std::unexpected(i.error());
            tag = *i;
            if (holding) {
                TreeCursor sub(C::held_value(held), c.redact());
                auto v = read_args(*tag, sub);
                if (!v) return std::unexpected(c.fail_after_tag(std::move(v.error().message)));
                result = std::move(*v);
                holding = false;
                held = typename C::Held{};
            }
        } else if (**key == "args") {
            if (args_seen) return std::unexpected(c.fail(json::fault::duplicate_field("args")));
            args_seen = true;
            if (tag) {
                auto v = read_args(*tag, c);
                if (!v) return std::unexpected(v.error());
                result = std::move(*v);
            } else {
                auto h = c.hold();
                if (!h) return std::unexpected(h.error());
                held = std::move(*h);
                holding = true;
            }
        } else if (auto r = c.skip_value(); !r) {
            return std::unexpected(r.error());
        }
    }
    if (!tag) return std::unexpected(c.fail(json::fault::missing_field(a.tag)));
    if (!args_seen) {
        std::optional<T> u = unit(*tag);
        if (!u) return std::unexpected(c.fail(json::fault::missing_field("args")));
        return std::move(*u);
    }
    return std::move(*result);
}

// The "args" of a variant without data: only null, which reads as no "args".
template <class C>
Read<void> read_unit_args(C& c, std::string_view word) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::Null) return std::unexpected(type_fault(c, word));
    return c.read_null();
}

// Reads the variant with the given index of a tagged union V: records through their
// field table, variants without data from a null "args".
template <class V, class C>
Read<V> read_variant_args(std::size_t index, C& c, std::string_view unit_prefix,
                          const std::vector<std::string_view>& records) {
    Read<V> out = std::unexpected(c.fail("expected value"));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (void)([&] {
             using A = std::variant_alternative_t<I, V>;
             if constexpr (TableRecord<A>) {
                 A a{};
                 auto r = read_table(c, a, Fields<A>::word);
                 if (r) out = V(std::in_place_index<I>, std::move(a));
                 else out = std::unexpected(r.error());
             } else {
                 std::string word(unit_prefix);
                 word.append(records[I]);
                 auto r = read_unit_args(c, word);
                 if (r) out = V(std::in_place_index<I>);
                 else out = std::unexpected(r.error());
             }
         }())
                     : void()),
         ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
}

template <class V>
std::optional<V> unit_variant(std::size_t index) {
    std::optional<V> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (void)([&] {
             using A = std::variant_alternative_t<I, V>;
             if constexpr (!TableRecord<A>) out = V(std::in_place_index<I>);
         }())
                     : void()),
         ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
}

}  // namespace brevane::share::wire
