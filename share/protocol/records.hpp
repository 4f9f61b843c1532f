// Small records carried inside commands, responses and the handshake.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "share/protocol/wire.hpp"

namespace brevane::share {

enum class Role { Editor, Reviewer, Viewer };

const std::vector<std::string_view>& role_names();
std::string_view role_name(Role r);

struct Actor {
    std::int64_t user_id = 0;
    std::string display_name;
    Role role = Role::Viewer;
    bool is_host = false;
    bool operator==(const Actor&) const = default;
};

struct OfficeInfo {
    std::string office;
    std::string server;
    bool operator==(const OfficeInfo&) const = default;
};

// Document bytes; in JSON a standard Base64 string with padding.
struct Bytes {
    std::vector<std::uint8_t> data;
    bool operator==(const Bytes&) const = default;
};

// --- wire forms ---

inline void write_value(std::string& out, Role r) {
    out.push_back('"');
    out.append(role_name(r));
    out.push_back('"');
}
void write_value(std::string& out, const Bytes& b);

// A member "role":"..." of an object being written.
void write_role_member(std::string& out, Role r, bool first);
// The office file's pretty form: a line break, two spaces per level, "role": "name".
void write_role_pretty_entry(std::string& out, Role r, std::size_t level, bool first);

template <class C>
wire::Read<void> read_into(C& c, Role& out) {
    auto i = wire::read_unit_name(c, role_names());
    if (!i) return std::unexpected(i.error());
    out = static_cast<Role>(*i);
    return {};
}

template <class C>
wire::Read<void> read_into(C& c, Bytes& out) {
    // Document bodies are tens of megabytes: decoded from where they stand in the text.
    std::string scratch;
    auto s = wire::read_string_view_field(c, scratch);
    if (!s) return std::unexpected(s.error());
    auto d = base64::decode(*s);
    if (!d) return std::unexpected(c.fail(std::move(d.error())));
    out.data = std::move(*d);
    return {};
}

}  // namespace brevane::share

namespace brevane::share::wire {
template <>
struct Fields<Actor> {
    static constexpr std::string_view word = "struct Actor";
    static constexpr auto list = std::tuple{field("user_id", &Actor::user_id), field("display_name", &Actor::display_name),
                                            field("role", &Actor::role), field("is_host", &Actor::is_host, false)};
};
template <>
struct Fields<OfficeInfo> {
    static constexpr std::string_view word = "struct OfficeInfo";
    static constexpr auto list = std::tuple{field("office", &OfficeInfo::office), field("server", &OfficeInfo::server)};
};
}  // namespace brevane::share::wire
