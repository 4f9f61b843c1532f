#include "share/protocol/records.hpp"

namespace brevane::share {

const std::vector<std::string_view>& role_names() {
    static const std::vector<std::string_view> names{"editor", "reviewer", "viewer"};
    return names;
}

std::string_view role_name(Role r) { return role_names()[static_cast<std::size_t>(r)]; }

void write_value(std::string& out, const Bytes& b) {
    out.push_back('"');
    out.append(base64::encode(std::span<const std::uint8_t>(b.data)));
    out.push_back('"');
}

void write_role_member(std::string& out, Role r, bool first) {
    if (!first) out.push_back(',');
    out.append("\"role\":");
    write_value(out, r);
}

void write_role_pretty_entry(std::string& out, Role r, std::size_t level, bool first) {
    if (!first) out.push_back(',');
    out.push_back('\n');
    out.append(level * 2, ' ');
    out.append("\"role\": ");
    write_value(out, r);
}

}  // namespace brevane::share
