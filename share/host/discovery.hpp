// Finding hosts on the local network: the host's DNS-SD advertisement over multicast DNS,
// the desk's browse for hosts, and the rules that turn what the responder reports into
// records to list and addresses to dial.
//
// The responder is the system's avahi-daemon, reached through its client library. A
// machine without it runs unadvertised: publish fails at once and hosting carries on.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "share/protocol/net_error.hpp"

namespace brevane::share::discovery {

inline constexpr std::string_view kServiceType = "_brevane._tcp.local.";
// Names the host uses when its computer name leaves nothing to advertise under.
inline constexpr std::string_view kFallbackInstance = "brevane-host";
// DNS-SD's limit on one TXT entry: key, "=" and value.
inline constexpr std::size_t kTxtEntryLimit = 255;
// A DNS label, and so an instance name, is at most this many bytes.
inline constexpr std::size_t kLabelLimit = 63;

// A plain IPv4 or IPv6 address, without interface scope.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

    static IpAddress v4_from(std::array<std::uint8_t, 4> b);
    static IpAddress v6_from(std::array<std::uint8_t, 16> b);
    // Dotted IPv4 or IPv6 text (no brackets, no scope); nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    std::string text() const;
    // fe80::/10, which cannot be dialled without an interface.
    bool is_link_local_v6() const { return v6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }

    auto operator<=>(const IpAddress&) const = default;
};

// An address to dial. IPv6 carries flow information 0 and the given scope.
struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;  // IPv6 only

    // "1.2.3.4:7374", "[fd00::7]:7374", "[fe80::1%2]:7374" (the scope only when not 0).
    std::string text() const;
    // The forms text() writes (a scope as its number).
    static std::optional<SocketAddress> parse(std::string_view text);

    bool operator==(const SocketAddress&) const = default;
};

// Naming ------------------------------------------------------------------------------

// The instance name a computer name is advertised under: every character that is not a
// Unicode letter or number becomes "-", "-" trimmed from both ends, "brevane-host" when
// nothing is left, then the first 63 characters.
std::string sanitise_instance(std::string_view name);
// The instance cut further, at a character boundary, to the 63 bytes a DNS label holds.
std::string label_of(std::string_view instance);
// A service's full name up to its first ".", the whole name when it has none.
std::string instance_of(std::string_view full_name);
// "instance._brevane._tcp.local.".
std::string full_name_of(std::string_view instance);

// TXT ---------------------------------------------------------------------------------

// The advertisement's entries, "key=value": office, srv, fp, proto, and addr when the host
// has a LAN address.
std::vector<std::string> txt_entries(std::string_view office, std::string_view server_label,
                                     std::string_view fingerprint, const std::optional<IpAddress>& lan);
// Why the entries cannot be advertised (an entry over 255 bytes), or nothing.
std::optional<std::string> txt_fault(const std::vector<std::string>& entries);
// The value of the first entry whose key matches without regard to ASCII case: nothing when
// absent, empty when the key has no value or the value is not UTF-8.
std::optional<std::string> txt_value(const std::vector<std::string>& entries, std::string_view key);
// A decimal protocol number, a leading "+" allowed; 0 when empty, not a number or out of range.
std::uint32_t read_protocol(std::string_view text);

// Hosts -------------------------------------------------------------------------------

// What the responder reports for one resolution of a service.
struct ResolvedService {
    std::string full_name;
    std::uint16_t port = 0;
    std::vector<IpAddress> addresses;  // in the responder's order
    std::vector<std::string> txt;      // raw entries
};

struct DiscoveredHost {
    std::string instance;
    std::vector<IpAddress> addresses;
    std::uint16_t port = 0;
    std::string office;
    std::string server;
    std::string fingerprint;
    std::uint32_t protocol = 0;

    // The resolved addresses, then the "addr" TXT address when it is new.
    static DiscoveredHost from(const ResolvedService& service);

    // IPv4 first, then IPv6 outside fe80::/10, each group in list order, with the port.
    std::vector<SocketAddress> socket_addrs() const;
    std::optional<SocketAddress> socket_addr() const;

    bool operator==(const DiscoveredHost&) const = default;
};

// The hosts of one browse by full service name, in the order first seen. A later answer for
// a name replaces the record; its old addresses missing from the new one stay after them.
class HostMap {
public:
    void merge(std::string full_name, DiscoveredHost host);
    // Sorted by instance, bytewise, stable.
    std::vector<DiscoveredHost> take_sorted() &&;
    std::size_t size() const { return hosts_.size(); }

private:
    std::vector<std::pair<std::string, DiscoveredHost>> hosts_;
};

// Stable sort by instance, comparing bytes.
void sort_hosts(std::vector<DiscoveredHost>& hosts);

// The LAN address ---------------------------------------------------------------------

// The local address the system would send from towards the first target that a UDP socket
// bound to 0.0.0.0 can connect to (no datagram is sent); nothing when none can.
std::optional<IpAddress> local_address_towards(const std::vector<SocketAddress>& targets);
// The host's LAN address: towards 8.8.8.8:80, else towards 224.0.0.251:5353.
std::optional<IpAddress> lan_address();

// The responder -----------------------------------------------------------------------

namespace mdns {
class Registration;
}

// The host's advertisement; dropping it withdraws the service and stops its responder.
class Advertisement {
public:
    // Fails with NetError::Protocol "could not start mDNS: {}", "could not describe the
    // service: {}" or "could not publish the service: {}".
    static std::expected<Advertisement, NetError> publish(std::string_view name, std::uint16_t port,
                                                          std::string_view office,
                                                          std::string_view server_label,
                                                          std::string_view fingerprint);

    Advertisement(Advertisement&&) noexcept;
    Advertisement& operator=(Advertisement&&) noexcept;
    ~Advertisement();

    // "instance._brevane._tcp.local." as registered.
    const std::string& full_name() const { return full_name_; }
    const std::vector<std::string>& txt() const { return txt_; }
    // Why the service is not published now although publishing succeeded at first (the
    // responder stopped, or registering again failed), as "could not publish the
    // service: {}"; nothing while it is published.
    std::optional<NetError> fault() const;

private:
    Advertisement(std::unique_ptr<mdns::Registration> registration, std::string full_name,
                  std::vector<std::string> txt);

    std::unique_ptr<mdns::Registration> registration_;
    std::string full_name_;
    std::vector<std::string> txt_;
};

// Collects the hosts that answer until the time limit has passed (or the responder's event
// stream closes), sorted. Callers pass kBrowseTime. Fails with NetError::Protocol "could not
// start mDNS: {}" or "could not browse: {}"; finding nothing is an empty list.
inline constexpr std::chrono::milliseconds kBrowseTime{2000};
std::expected<std::vector<DiscoveredHost>, NetError> browse(std::chrono::milliseconds limit);

}  // namespace brevane::share::discovery

namespace brevane::share {

// A host found on the network, as the front end sees it and hands back when pairing.
struct NearbyHost {
    std::string instance;
    std::string office;
    std::string server;
    std::optional<std::string> address;  // the first of addresses; none without any
    std::vector<std::string> addresses;  // socket address texts, in dial order
    std::string fingerprint;
    std::uint32_t protocol = 0;

    static NearbyHost from(discovery::DiscoveredHost host);
    // {"instance","office","server","address","addresses","fingerprint","protocol"} in this order.
    json::Value to_json() const;
    // The object (keys in any order, unknown ones skipped; address and addresses optional)
    // or the array of the seven values in the order above.
    static std::expected<NearbyHost, std::string> from_json(const json::Value& v);

    // The readable texts of addresses; only when none reads, address alone; else nothing.
    std::vector<discovery::SocketAddress> dial_targets() const;

    bool operator==(const NearbyHost&) const = default;
};

// Socket address texts, one for one and in order.
std::vector<std::string> nearby_host_addresses(const std::vector<discovery::SocketAddress>& addrs);

}  // namespace brevane::share
