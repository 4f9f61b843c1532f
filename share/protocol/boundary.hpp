// Sharing values at the desktop's named commands: the front end's parsed arguments in,
// the response's JSON text out. Faults carry no place.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "share/protocol/command.hpp"
#include "share/protocol/records.hpp"
#include "share/protocol/response.hpp"

namespace brevane::share::boundary {

// The value of the "command" argument; the fault is the reader's sentence alone.
std::expected<Command, std::string> read_command(const json::Value& v);
// The answer of "share_execute": the response's compact text.
std::string write_answer(const Response& r);
// A role named by the front end: "editor", or {"editor":null}.
std::expected<Role, std::string> read_role(const json::Value& v);
// An optional role member: null means no change.
std::expected<std::optional<Role>, std::string> read_optional_role(const json::Value& v);

}  // namespace brevane::share::boundary

namespace brevane::share {
// Argument types for the command table (from_json over the parsed arguments).
struct CommandArg {
    Command command;
    static std::expected<CommandArg, std::string> from_json(const json::Value& v) {
        auto c = boundary::read_command(v);
        if (!c) return std::unexpected(std::move(c.error()));
        return CommandArg{std::move(*c)};
    }
};
struct RoleArg {
    Role role = Role::Viewer;
    static std::expected<RoleArg, std::string> from_json(const json::Value& v) {
        auto r = boundary::read_role(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return RoleArg{*r};
    }
};
}  // namespace brevane::share
