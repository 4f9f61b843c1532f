// The three records that open every connection: the host's Hello, the desk's
// Greeting and the host's Welcome. Their readers never quote a value they read: a
// malformed greeting may hold a password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "share/protocol/net_error.hpp"
#include "share/protocol/records.hpp"
#include "share/protocol/said.hpp"
#include "share/protocol/secret.hpp"
#include "share/protocol/tagged.hpp"

namespace brevane::share {

inline constexpr std::uint32_t kProtocolVersion = 1;
// Handshake frames come before anyone is signed in, so they get a small limit of their own.
inline constexpr std::size_t kHandshakeFrameLimit = 65536;

struct Hello {
    std::uint32_t protocol = kProtocolVersion;
    std::string server;
    std::string office;
    bool pairing_open = false;

    static constexpr std::size_t frame_limit = kHandshakeFrameLimit;
    void write(std::string& out) const;
    static wire::Read<Hello> parse(std::string_view text);
    bool operator==(const Hello&) const = default;
};

namespace greeting {
struct Pair {
    std::string device_name;
    std::string nonce;
    std::string proof;
    std::optional<Secret> replaces;
    bool operator==(const Pair&) const = default;
};
struct Authenticate {
    Secret device_token;
    std::string login;
    Secret password;
    bool operator==(const Authenticate&) const = default;
};
}  // namespace greeting

struct Greeting {
    std::variant<greeting::Pair, greeting::Authenticate> variant;

    static constexpr std::size_t frame_limit = kHandshakeFrameLimit;
    void write(std::string& out) const;
    static wire::Read<Greeting> parse(std::string_view text);
    bool operator==(const Greeting&) const = default;
};

namespace welcome {
struct Paired {
    Secret device_token;
    std::string proof;
    bool operator==(const Paired&) const = default;
};
struct Authenticated {
    Actor actor;
    bool operator==(const Authenticated&) const = default;
};
struct Refused {
    std::string reason;
    Said said;
    bool operator==(const Refused&) const = default;
};
}  // namespace welcome

struct Welcome {
    std::variant<welcome::Paired, welcome::Authenticated, welcome::Refused> variant;

    static constexpr std::size_t frame_limit = kHandshakeFrameLimit;
    void write(std::string& out) const;
    static wire::Read<Welcome> parse(std::string_view text);
    bool operator==(const Welcome&) const = default;
};

// The desk's checks of what the host answered.
std::expected<void, NetError> check_hello(const Hello& hello);
// After a pair greeting: the paired welcome (its proof is the caller's to check), or the error.
std::expected<welcome::Paired, NetError> accept_pairing(Welcome w);
// After an authenticate greeting: the signed-in actor, or the error.
std::expected<Actor, NetError> accept_sign_in(Welcome w);

}  // namespace brevane::share

namespace brevane::share::wire {
template <>
struct Fields<Hello> {
    static constexpr std::string_view word = "struct Hello";
    static constexpr auto list = std::tuple{field("protocol", &Hello::protocol), field("server", &Hello::server),
                                            field("office", &Hello::office),
                                            field("pairing_open", &Hello::pairing_open)};
};
template <>
struct Fields<greeting::Pair> {
    static constexpr std::string_view word = "struct variant Greeting::Pair";
    static constexpr auto list = std::tuple{
        field("device_name", &greeting::Pair::device_name), field("nonce", &greeting::Pair::nonce),
        field("proof", &greeting::Pair::proof), field("replaces", &greeting::Pair::replaces, false)};
};
template <>
struct Fields<greeting::Authenticate> {
    static constexpr std::string_view word = "struct variant Greeting::Authenticate";
    static constexpr auto list = std::tuple{field("device_token", &greeting::Authenticate::device_token),
                                            field("login", &greeting::Authenticate::login),
                                            field("password", &greeting::Authenticate::password)};
};
template <>
struct Fields<welcome::Paired> {
    static constexpr std::string_view word = "struct variant Welcome::Paired";
    static constexpr auto list =
        std::tuple{field("device_token", &welcome::Paired::device_token), field("proof", &welcome::Paired::proof)};
};
template <>
struct Fields<welcome::Authenticated> {
    static constexpr std::string_view word = "struct variant Welcome::Authenticated";
    static constexpr auto list = std::tuple{field("actor", &welcome::Authenticated::actor)};
};
template <>
struct Fields<welcome::Refused> {
    static constexpr std::string_view word = "struct variant Welcome::Refused";
    static constexpr auto list =
        std::tuple{field("reason", &welcome::Refused::reason), field("said", &welcome::Refused::said)};
};
}  // namespace brevane::share::wire
