// A credential (device token, password). No stream operator and no debug form that
// shows it: it leaves the process only inside the TLS stream.
#pragma once

#include <string>
#include <utility>

#include "share/protocol/wire.hpp"

namespace brevane::share {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    const std::string& reveal() const { return value_; }
    bool empty() const { return value_.empty(); }
    bool operator==(const Secret&) const = default;

private:
    std::string value_;
};

inline void write_value(std::string& out, const Secret& s) { out.append(json::quote(s.reveal())); }
template <class C>
wire::Read<void> read_into(C& c, Secret& out) {
    auto s = wire::read_string_field(c);
    if (!s) return std::unexpected(s.error());
    out = Secret(std::move(*s));
    return {};
}

}  // namespace brevane::share
