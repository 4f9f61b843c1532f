/*
 * Fills a message's parameters and renders it as JSON for the wire or as a readable debug line.
 * Both outputs walk the same sorted map, so equal messages give equal text.
 */
#include "share/protocol/said.hpp"

namespace brevane::share {

Said& Said::with(std::string name, std::string value) & {
    params_[std::move(name)] = json::Value(std::move(value));
    return *this;
}
Said& Said::with(std::string name, std::string_view value) & { return with(std::move(name), std::string(value)); }
// A literal converts equally well to std::string and std::string_view; this exact match keeps such
// calls unambiguous.
Said& Said::with(std::string name, const char* value) & { return with(std::move(name), std::string(value)); }
Said& Said::with(std::string name, std::uint64_t value) & {
    params_[std::move(name)] = json::Value(value);
    return *this;
}
// Widened so that numbers are stored in one form, whichever width the caller had.
Said& Said::with(std::string name, std::uint32_t value) & {
    return with(std::move(name), static_cast<std::uint64_t>(value));
}

void Said::write(std::string& out) const {
    out.append("{\"key\":");
    out.append(json::quote(key_));
    if (!params_.empty()) {
        out.append(",\"params\":{");
        bool first = true;
        for (const auto& [name, value] : params_) {
            wire::write_key(out, name, first);
            json::write_compact(value, out);
        }
        out.push_back('}');
    }
    out.push_back('}');
}

// Unlike write, this shows empty parameters too: Said { key: "k", params: {} }.
std::string Said::debug() const {
    std::string out = "Said { key: " + json::quote(key_) + ", params: {";
    bool first = true;
    for (const auto& [name, value] : params_) {
        if (!first) out.append(", ");
        first = false;
        out.append(json::quote(name)).append(": ").append(json::write_compact(value));
    }
    return out.append("} }");
}

}  // namespace brevane::share
