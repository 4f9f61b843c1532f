// One accepted connection from its first byte to its close: TLS, the Hello, the
// greeting, then requests through the engine with news nudges in between.
#pragma once

#include <expected>
#include <memory>

#include "share/host/greeting_watch.hpp"
#include "share/host/office.hpp"
#include "share/host/server.hpp"
#include "share/protocol/net_error.hpp"

namespace brevane::share::server {

inline constexpr std::chrono::seconds kWriteTimeout{30};
inline constexpr std::string_view kStalledText = "the client announced a message and stopped sending it";
inline constexpr std::string_view kDeviceRevokedText =
    "this computer's pairing with the office has been revoked \u2014 pair it again from the host's Sharing screen";
inline constexpr std::string_view kAccountGoneText = "your account in this office has been suspended or removed";

enum class Standing { Good, DeviceRevoked, AccountGone };

// Whether a signed-in desk may still run commands: its computer still paired, its
// person still there, not suspended, and the same account it signed in with.
Standing standing(const office::Book& book, const Signed& signed_in);

// Runs the connection on `fd` (owned from here on). `ticket` is its greeting budget.
// Nothing on an orderly end (the peer leaving, a greeting that ends it, stop).
std::expected<void, NetError> handle(int fd, std::shared_ptr<Shared> shared, GreetingWatch::Ticket ticket);

}  // namespace brevane::share::server
