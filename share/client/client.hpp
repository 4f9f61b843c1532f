// The desk's side of a sharing connection: dialling a host over pinned TLS, pairing
// with the code its screen shows, signing in, and the signed-in connection itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "share/client/address.hpp"
#include "share/client/paired.hpp"
#include "share/protocol/command.hpp"
#include "share/protocol/handshake.hpp"
#include "share/protocol/net_error.hpp"
#include "share/protocol/response.hpp"
#include "share/protocol/tls.hpp"

namespace brevane::share::client {

inline constexpr std::uint16_t kDefaultPort = 7374;

// The desk's time limits; tests shorten them.
struct Timing {
    std::chrono::milliseconds connect{5000};  // per address
    std::chrono::milliseconds read{120000};
    std::chrono::milliseconds write{30000};
};

// The last dialable address decides the outcome; earlier failures are dropped.
std::expected<int, NetError> connect_within(std::span<const SocketAddr> addrs, std::chrono::milliseconds limit);

struct Opened {
    std::unique_ptr<TlsStream> stream;
    Hello hello;
    std::string fingerprint;  // of the certificate the host presented
};

// Dials, runs TLS with the pin (none while pairing), reads the host's Hello and checks
// its protocol.
std::expected<Opened, NetError> open(std::span<const SocketAddr> addrs, std::optional<std::string> expected,
                                     const Timing& timing = {});
inline std::expected<Opened, NetError> open(const SocketAddr& addr, std::optional<std::string> expected,
                                            const Timing& timing = {}) {
    return open(std::span<const SocketAddr>(&addr, 1), std::move(expected), timing);
}

// One signed-in connection. No lock of its own: its owner serialises its users.
class Client {
public:
    Client(std::unique_ptr<TlsStream> stream, Hello hello, Actor actor, std::chrono::milliseconds read_timeout);
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;

    // One request and its reply; pushes met on the way are absorbed.
    ReplyResult execute(Command command);
    // Nothing when no push arrived within `wait`; else the newest number after it.
    std::expected<std::optional<std::uint64_t>, NetError> await_news(std::chrono::milliseconds wait);
    void absorb(const ReplyResult& pushed);
    // Whether a read would find something at once: bytes TLS already holds, or the socket
    // readable (a frame, or the host's end). Never waits.
    bool readable() const;
    // The socket, for waiting on it without this connection's owner lock; read only
    // through this Client.
    int fd() const;

    Actor actor() const { return actor_; }
    const Hello& hello() const { return hello_; }
    std::uint64_t high() const { return high_; }
    bool lost() const { return lost_; }
    std::optional<SocketAddr> peer_addr() const;
    CommandError lost_sentence() const;

private:
    std::unique_ptr<TlsStream> stream_;
    Hello hello_;
    Actor actor_;
    std::uint64_t next_id_ = 1;
    std::uint64_t high_ = 0;
    bool lost_ = false;
    std::chrono::milliseconds read_timeout_;
};

// The sign-in attempt on a paired host: open with its pin, authenticate, read the Welcome.
std::expected<Client, NetError> sign_in(std::span<const SocketAddr> addrs, const PairedHost& host,
                                        const std::string& login, const Secret& password, const Timing& timing = {});

// Pairs by the code shown on the host. The connection is closed when the exchange ends.
std::expected<PairedHost, NetError> pair_with(std::span<const SocketAddr> addrs, const std::string& code,
                                              const std::string& device_name,
                                              const std::optional<PairedHost>& earlier, const Timing& timing = {});

}  // namespace brevane::share::client
