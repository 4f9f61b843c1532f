// A message for a person: a key the front end translates, and named parameters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "share/protocol/wire.hpp"

namespace brevane::share {

// Parameters are set through with, on a named object or chained on a temporary; code outside sees
// them read-only, apart from SaidAccess.
class Said {
public:
    Said() = default;
    explicit Said(std::string key) : key_(std::move(key)) {}

    // Sets a parameter; a second value under one name replaces the first.
    Said& with(std::string name, std::string value) &;
    Said& with(std::string name, std::string_view value) &;
    Said& with(std::string name, const char* value) &;
    // Numbers must be unsigned: a plain int converts equally well to both integer overloads, so
    // the call does not compile.
    Said& with(std::string name, std::uint64_t value) &;
    Said& with(std::string name, std::uint32_t value) &;
    // Lets a temporary be built in one expression, as in Said("k").with("a", "x").with("b", "y").
    // The result refers to that same object, so it must be moved or copied out before the full
    // expression ends.
    template <class V>
    Said&& with(std::string name, V&& value) && {
        // Inside the method *this is an lvalue, so this picks one of the overloads above and does
        // not call itself.
        with(std::move(name), std::forward<V>(value));
        return std::move(*this);
    }

    const std::string& key() const { return key_; }
    // Ordered by name in byte order, whatever order they were added in.
    const std::map<std::string, json::Value>& params() const { return params_; }

    // {"key":..,"params":{..}}, "params" left out when empty.
    void write(std::string& out) const;
    std::string debug() const;

    bool operator==(const Said&) const = default;

private:
    friend struct SaidAccess;
    std::string key_;
    std::map<std::string, json::Value> params_;
};

// Gives read_into write access to the fields without public setters on Said.
struct SaidAccess {
    static std::string& key(Said& s) { return s.key_; }
    static std::map<std::string, json::Value>& params(Said& s) { return s.params_; }
};


inline void write_value(std::string& out, const Said& s) { s.write(out); }

// Needs an object with a "key". "params" may be absent, as write leaves it out when empty, but if
// present it must be an object, so null is refused.
template <class C>
wire::Read<void> read_into(C& c, Said& out) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != wire::Token::Object) return std::unexpected(wire::type_fault(c, "struct Said"));
    if (auto r = c.begin_object(); !r) return r;
    bool seen_key = false;
    bool seen_params = false;
    // Filled apart from out, which stays untouched when any later step fails.
    Said said;
    for (;;) {
        auto key = c.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (**key == "key") {
            if (seen_key) return std::unexpected(c.fail(json::fault::duplicate_field("key")));
            seen_key = true;
            auto s = wire::read_string_field(c);
            if (!s) return std::unexpected(s.error());
            SaidAccess::key(said) = std::move(*s);
        } else if (**key == "params") {
            if (seen_params) return std::unexpected(c.fail(json::fault::duplicate_field("params")));
            seen_params = true;
            auto pt = c.peek();
            if (!pt) return std::unexpected(pt.error());
            if (*pt != wire::Token::Object) return std::unexpected(wire::type_fault(c, "a map"));
            // Repeated names inside "params" pass the parse and are settled by the loop below:
            // {"a":1,"a":2} leaves a as 2. A second "key" or "params" member is a fault instead.
            auto v = c.read_value(json::ParseOptions{json::Duplicates::Keep, false, 127});
            if (!v) return std::unexpected(v.error());
            auto& params = SaidAccess::params(said);
            for (auto& [name, value] : v->as_object()) params[name] = std::move(value);  // the last value stands
        } else if (auto r = c.skip_value(); !r) {
            return r;
        }
    }
    if (!seen_key) return std::unexpected(c.fail(json::fault::missing_field("key")));
    out = std::move(said);
    return {};
}

}  // namespace brevane::share
