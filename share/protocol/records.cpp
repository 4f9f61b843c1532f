#include "share/protocol/records.hpp"

#include <algorithm>

#include "base/memory.hpp"

namespace brevane::share {

const std::vector<std::string_view>& role_names() {
    static const std::vector<std::string_view> names{"editor", "reviewer", "viewer"};
    return names;
}

std::string_view role_name(Role r) { return role_names()[static_cast<std::size_t>(r)]; }

void write_value(std::string& out, const Bytes& b) {
    // Encoded a slice at a time straight into `out`, grown once: a document's bytes are
    // tens of megabytes, and a whole-size copy costs as much as the encoding.
    constexpr std::size_t kSlice = 3 * 16384;  // whole groups, so the slices join seamlessly
    const std::span<const std::uint8_t> data(b.data);
    out.reserve(out.size() + (data.size() + 2) / 3 * 4 + 64);
    memory::prepare_room(out.data() + out.size(), out.capacity() - out.size());
    out.push_back('"');
    for (std::size_t at = 0; at < data.size(); at += kSlice)
        out.append(base64::encode(data.subspan(at, std::min(kSlice, data.size() - at))));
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
