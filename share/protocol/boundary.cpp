/*
 * Runs the protocol's own readers over a parsed JSON value and reduces each fault to its message.
 */
#include "share/protocol/boundary.hpp"

namespace brevane::share::boundary {

std::expected<Command, std::string> read_command(const json::Value& v) {
    // The framework's objects hold each name once, sorted; hold the same form here.
    json::Value sorted = v;
    // Needs the copy because v is const, and runs before the cursor is made so that the reader
    // meets only the sorted form.
    wire::normalize(sorted);
    wire::TreeCursor c(sorted);
    auto cmd = share::read_command(c);
    if (!cmd) return std::unexpected(std::move(cmd.error().message));
    return std::move(*cmd);
}

std::string write_answer(const Response& r) { return to_text(r); }

std::expected<Role, std::string> read_role(const json::Value& v) {
    wire::TreeCursor c(v);
    Role role{};
    if (auto r = read_into(c, role); !r) return std::unexpected(std::move(r.error().message));
    return role;
}

std::expected<std::optional<Role>, std::string> read_optional_role(const json::Value& v) {
    // Null is answered here as a success holding no role, so it never reaches read_role.
    if (v.is_null()) return std::optional<Role>();
    auto r = read_role(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<Role>(*r);
}

}  // namespace brevane::share::boundary
