// The refusal of one sharing command: a kind, a Said and the same refusal in English.
#pragma once

#include <string>
#include <vector>

#include "share/protocol/said.hpp"

namespace brevane::share {

struct CommandError {
    enum class Kind { Denied, Busy, Stale, NotFound, Invalid, Internal };

    Kind kind = Kind::Internal;
    Said said;
    std::string message;
    std::string holder;  // Busy only

    static CommandError make(Kind kind, Said said, std::string message);
    static CommandError busy(Said said, std::string message, std::string holder);
    // "share.err.internal" with "detail"; the message is the detail unchanged.
    static CommandError internal(std::string detail);

    // The office book's three failures: a refusal keeps its text and said and becomes
    // invalid; an I/O failure and a damaged file become internal with these details.
    static CommandError office_refusal(std::string text, Said said);
    static CommandError office_io(std::string io_text);
    static CommandError office_damaged(std::string json_text);

    // The text form: the message alone.
    const std::string& text() const { return message; }
    std::string debug() const;

    bool operator==(const CommandError&) const = default;
};

const std::vector<std::string_view>& command_error_kinds();

void write_value(std::string& out, const CommandError& e);

namespace detail {
wire::Read<CommandError> command_error_from(const json::Value& v, bool redact);
}

template <class C>
wire::Read<void> read_into(C& c, CommandError& out) {
    auto t = c.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != wire::Token::Object)
        return std::unexpected(wire::type_fault(c, "internally tagged enum CommandError"));
    // Read whole first: "error" may stand anywhere.
    auto held = c.hold();
    if (!held) return std::unexpected(held.error());
    auto e = detail::command_error_from(C::held_value(*held), c.redact());
    if (!e) return std::unexpected(c.fail(std::move(e.error().message)));
    out = std::move(*e);
    return {};
}

}  // namespace brevane::share
