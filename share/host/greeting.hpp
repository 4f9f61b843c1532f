// The answer to a desk's Greeting: pairing a computer by the code shown on the host, or
// signing a person in from a paired computer.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/host/server.hpp"
#include "share/protocol/handshake.hpp"
#include "share/protocol/stream.hpp"

namespace brevane::share::server {

// "too many sign-in attempts — wait {} second(s) and try again"
std::string throttled_text(std::uint64_t seconds);
inline constexpr std::string_view kNotPairedText =
    "this computer is no longer paired with the office \u2014 pair it again";
inline constexpr std::string_view kWrongPasswordText = "that name and password do not match an active account";
inline constexpr std::string_view kNoAccountsText =
    "nobody has an account in this office yet \u2014 on the host computer, open Sharing \u2192 People and add "
    "one, then sign in with it here";
// "{} computers are already connected to this office — try again when one disconnects"
std::string full_text(std::size_t seats);

// Writes Welcome refused {reason, said} as one frame.
std::expected<void, NetError> refuse(ByteStream& stream, std::string_view reason, Said said);

// Answers one Greeting. A Signed when a person signed in; nothing when the connection is
// to end quietly (a refusal or a pairing already written, or the server stopping); the
// write's error otherwise.
std::expected<std::optional<Signed>, NetError> greet(const std::shared_ptr<Shared>& shared, Greeting greeting,
                                                     ByteStream& stream, const std::optional<std::string>& peer);

}  // namespace brevane::share::server
