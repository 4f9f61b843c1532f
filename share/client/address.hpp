// Socket addresses as the desk dials, shows and stores them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::share::client {

struct SocketAddr {
    sockaddr_storage storage{};

    static SocketAddr v4(std::uint32_t host_order_address, std::uint16_t port);
    static std::optional<SocketAddr> from_sockaddr(const sockaddr* sa, socklen_t len);

    int family() const { return storage.ss_family; }
    std::uint16_t port() const;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    socklen_t size() const;
    // IPv6 in fe80::/10 without a scope id: no interface to dial it on.
    bool undialable() const;
    // "1.2.3.4:7374", "[fd00::7]:7374", "[fe80::1%3]:7374"; flow information never shown.
    std::string text() const;

    bool operator==(const SocketAddr& other) const { return text() == other.text(); }
};

// Reads the text form above: a literal address and a decimal port, nothing else.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

// A literal socket address, else "name:port" looked up by the system resolver (all its
// addresses, in the resolver's order). Any failure gives none.
std::vector<SocketAddr> resolve(std::string_view target);

// The host end of a connected socket; none when the system cannot tell.
std::optional<SocketAddr> peer_of(int fd);

std::vector<std::string> texts_of(const std::vector<SocketAddr>& addrs);

}  // namespace brevane::share::client
