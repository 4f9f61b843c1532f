/*
 * Converts socket addresses between the system's sockaddr structures, their text form and names
 * looked up by the resolver. A SocketAddr is a zeroed sockaddr_storage whose family field decides
 * how the other bytes are read, so the family is set or checked before an address is handed out.
 * The text form carries equality as well as display, so text() and parse_socket_addr have to stay
 * in step. resolve tries the literal parser first and asks the system only when that fails;
 * resolver results and connected peers both enter through from_sockaddr. Failures come back as an
 * empty optional or an empty vector.
 */
#include "share/client/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <charconv>
#include <cstring>

namespace brevane::share::client {

SocketAddr SocketAddr::v4(std::uint32_t host_order_address, std::uint16_t port) {
    SocketAddr a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(host_order_address);
    in->sin_port = htons(port);
    return a;
}

// Accepts IPv4 and IPv6 only, and only when len covers the whole structure, so the copy never
// reads past the caller's buffer. Other families give none, which lets port(), size() and text()
// treat whatever is not IPv4 as IPv6.
std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* sa, socklen_t len) {
    if (!sa) return std::nullopt;
    SocketAddr a;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&a.storage, sa, sizeof(sockaddr_in));
        return a;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&a.storage, sa, sizeof(sockaddr_in6));
        return a;
    }
    return std::nullopt;
}

std::uint16_t SocketAddr::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

socklen_t SocketAddr::size() const {
    // The length of the family's own structure, not of the larger storage, as connect expects.
    return family() == AF_INET ? static_cast<socklen_t>(sizeof(sockaddr_in)) : static_cast<socklen_t>(sizeof(sockaddr_in6));
}

bool SocketAddr::undialable() const {
    if (family() != AF_INET6) return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto* b = in6->sin6_addr.s6_addr;
    // The /10 prefix is the first byte plus the top two bits of the second, so fe80 through febf
    // match: 0xbf & 0xc0 is 0x80.
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80 && in6->sin6_scope_id == 0;
}

std::string SocketAddr::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(port());
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    // The brackets keep the address's own colons apart from the one before the port.
    std::string out = "[";
    out += buf;
    if (in6->sin6_scope_id != 0) out += "%" + std::to_string(in6->sin6_scope_id);
    out += "]:" + std::to_string(port());
    return out;
}

namespace {
// Decimal digits only, with nothing left over. Five characters at most keeps the value far from
// overflow, and the range check then turns away 65536 to 99999. Port 0 and leading zeros are
// accepted.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
}  // namespace

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '[') {
        const auto close = text.find(']');
        // A port is required after the bracket. In "[::1]:80" close is 4, the port starts at 6 and
        // the inside is "::1"; "[::1]" alone is rejected.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        std::string_view inside = text.substr(1, close - 1);
        std::uint32_t scope = 0;
        // The scope must be a decimal interface number: "fe80::1%3" gives 3, while an interface
        // name such as "%eth0" is rejected.
        if (const auto pct = inside.find('%'); pct != std::string_view::npos) {
            std::string_view digits = inside.substr(pct + 1);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scope);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            inside = inside.substr(0, pct);
        }
        SocketAddr a;
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in6->sin6_family = AF_INET6;
        // inet_pton needs a terminated string, which a string_view does not promise.
        const std::string host(inside);
        if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
        in6->sin6_port = htons(*port);
        in6->sin6_scope_id = scope;
        return a;
    }
    // An IPv6 address without brackets fails below: "fd00::7:7374" splits into "fd00::7" and a
    // port, and the first part is not dotted decimal.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string host(text.substr(0, colon));
    SocketAddr a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    // inet_pton takes only the four dotted decimal parts.
    if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) return std::nullopt;
    in->sin_port = htons(*port);
    return a;
}

std::vector<SocketAddr> resolve(std::string_view target) {
    if (auto literal = parse_socket_addr(target)) return {*literal};
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return {};
    auto port = parse_port(target.substr(colon + 1));
    if (!port) return {};
    const std::string host(target.substr(0, colon));
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(*port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return {};
    std::vector<SocketAddr> out;
    for (addrinfo* p = found; p; p = p->ai_next) {
        // Each address is copied out, so the list can be freed afterwards. Entries that are
        // neither IPv4 nor IPv6 are skipped.
        if (auto a = SocketAddr::from_sockaddr(p->ai_addr, p->ai_addrlen)) out.push_back(*a);
    }
    ::freeaddrinfo(found);
    return out;
}

std::optional<SocketAddr> peer_of(int fd) {
    sockaddr_storage ss{};
    // Goes in as the room available and comes back as the address's real length, which
    // from_sockaddr checks.
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::vector<std::string> texts_of(const std::vector<SocketAddr>& addrs) {
    std::vector<std::string> out;
    out.reserve(addrs.size());
    for (const auto& a : addrs) out.push_back(a.text());
    return out;
}

}  // namespace brevane::share::client
