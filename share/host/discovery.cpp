/*
 * Announces an office over mDNS, browses for others and turns what it finds into addresses a
 * client can dial. Publishing cleans the name into a label, builds the TXT entries and returns an
 * Advertisement that owns the registration. Browsing turns each resolved service into a
 * DiscoveredHost and merges repeats by full name under a mutex, then sorts the result. NearbyHost
 * carries a found host onward with its addresses as text, passes through JSON, and parses that
 * text back into socket addresses for dialling.
 */
#include "share/host/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/text.hpp"
#include "share/host/mdns.hpp"
#include "share/protocol/handshake.hpp"

namespace brevane::share::discovery {

namespace {

// Decodes one code point at s[i], advancing i; the text is valid UTF-8.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow, each adding six bits. For C3 A9, one
    // byte follows: C3 gives 3, and 3 * 64 + 41 is 233, the letter é.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// Turns "_demo._tcp.local." into "_demo._tcp", and leaves a type without the suffix as it is. The
// result is a view into the argument, so callers copy it into a string.
std::string_view strip_local(std::string_view type) {
    constexpr std::string_view suffix = ".local.";
    if (type.ends_with(suffix)) type.remove_suffix(suffix.size());
    return type;
}

NetError mdns_error(const mdns::Fault& f) {
    switch (f.stage) {
    case mdns::Fault::Stage::Start: return NetError::protocol("could not start mDNS: " + f.text);
    case mdns::Fault::Stage::Describe: return NetError::protocol("could not describe the service: " + f.text);
    case mdns::Fault::Stage::Publish: return NetError::protocol("could not publish the service: " + f.text);
    case mdns::Fault::Stage::Browse: return NetError::protocol("could not browse: " + f.text);
    }
    // Reached just for a stage value outside the four cases, since each of them returns.
    return NetError::protocol(f.text);
}

}  // namespace

// Addresses ---------------------------------------------------------------------------

IpAddress IpAddress::v4_from(std::array<std::uint8_t, 4> b) {
    // Relies on a fresh IpAddress not being marked v6, because the flag is not set here.
    IpAddress a;
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
}

IpAddress IpAddress::v6_from(std::array<std::uint8_t, 16> b) {
    IpAddress a;
    a.v6 = true;
    a.bytes = b;
    return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton takes a NUL-terminated string, which a view does not promise.
    std::string s(text);
    IpAddress a;
    if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    a.v6 = true;
    if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
}

std::string IpAddress::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

std::string SocketAddress::text() const {
    if (!ip.v6) return ip.text() + ":" + std::to_string(port);
    // The brackets keep the colons of the address apart from the one before the port, as in
    // "[fe80::1%3]:7000". A scope of zero means none and is left out. SocketAddress::parse reads
    // this form back.
    std::string s = "[" + ip.text();
    if (scope_id != 0) s += "%" + std::to_string(scope_id);
    return s + "]:" + std::to_string(port);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    // The last colon is the one before the port, as an IPv6 host has colons of its own:
    // "[fe80::1%3]:7000" splits into "[fe80::1%3]" and "7000".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon), port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // At most five digits got this far, so the sum is no more than 99999 and cannot have wrapped.
    // "70000" passes the length test and fails here.
    if (port > 65535) return std::nullopt;
    SocketAddress out;
    out.port = static_cast<std::uint16_t>(port);
    if (host.starts_with('[')) {
        // A lone "[" fails here too, so the host has at least two characters and the subtraction
        // below cannot wrap.
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
        auto pct = host.find('%');
        if (pct != std::string_view::npos) {
            std::string_view scope = host.substr(pct + 1);
            host = host.substr(0, pct);
            // Ten digits fit easily in 64 bits, which leaves the range check below to refuse
            // 4294967296 and above.
            if (scope.empty() || scope.size() > 10) return std::nullopt;
            std::uint64_t id = 0;
            for (char c : scope) {
                if (c < '0' || c > '9') return std::nullopt;
                id = id * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (id > UINT32_MAX) return std::nullopt;
            out.scope_id = static_cast<std::uint32_t>(id);
        }
        auto ip = IpAddress::parse(host);
        if (!ip || !ip->v6) return std::nullopt;
        out.ip = *ip;
        return out;
    }
    auto ip = IpAddress::parse(host);
    // Without brackets the host must be IPv4. "::1:80" would split into "::1" and "80", and is
    // refused here because its colons are ambiguous.
    if (!ip || ip->v6) return std::nullopt;
    out.ip = *ip;
    return out;
}

// Naming ------------------------------------------------------------------------------

std::string sanitise_instance(std::string_view name) {
    // Invalid bytes are replaced first because next_code_point expects valid UTF-8. Each character
    // that is not a letter or digit then becomes one dash, and runs are kept: "Smith & Co." maps
    // to "Smith---Co-" and is trimmed to "Smith---Co".
    std::string valid = text::lossy_utf8(name);
    std::string mapped;
    mapped.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        std::size_t start = i;
        char32_t c = next_code_point(valid, i);
        if (text::is_alphanumeric(c)) mapped.append(valid, start, i - start);
        else mapped += '-';
    }
    std::size_t first = mapped.find_first_not_of('-');
    // Nothing but dashes is left of an empty name or one made of punctuation, so a fixed name
    // stands in.
    if (first == std::string::npos) return std::string(kFallbackInstance);
    std::size_t last = mapped.find_last_not_of('-');
    std::string_view trimmed = std::string_view(mapped).substr(first, last - first + 1);
    // The limit counts code points here, so the result may be longer than kLabelLimit in bytes: 40
    // letters é take 80. publish therefore passes it on to label_of, which cuts by bytes.
    std::size_t chars = 0, i = 0;
    while (i < trimmed.size() && chars < kLabelLimit) {
        next_code_point(trimmed, i);
        ++chars;
    }
    return std::string(trimmed.substr(0, i));
}

std::string label_of(std::string_view instance) {
    if (instance.size() <= kLabelLimit) return std::string(instance);
    // instance is longer than the limit, so instance[cut] exists. Continuation bytes have the top
    // bits 10, and stepping back over them puts the cut at the start of a character; one that
    // straddles the limit is dropped whole.
    std::size_t cut = kLabelLimit;
    while (cut > 0 && (static_cast<unsigned char>(instance[cut]) & 0xC0) == 0x80) --cut;
    return std::string(instance.substr(0, cut));
}

std::string instance_of(std::string_view full_name) {
    // "Front-Desk._demo._tcp.local." gives "Front-Desk". A name without a dot comes back whole,
    // since substr accepts npos as a length.
    return std::string(full_name.substr(0, full_name.find('.')));
}

std::string full_name_of(std::string_view instance) {
    return std::string(instance) + "." + std::string(kServiceType);
}

// TXT ---------------------------------------------------------------------------------

std::vector<std::string> txt_entries(std::string_view office, std::string_view server_label,
                                     std::string_view fingerprint, const std::optional<IpAddress>& lan) {
    // DiscoveredHost::from looks these keys up again, so a renamed key has to change there as
    // well. The addr entry is left out when no LAN address was found.
    std::vector<std::string> out{
        "office=" + std::string(office),
        "srv=" + std::string(server_label),
        "fp=" + std::string(fingerprint),
        "proto=" + std::to_string(kProtocolVersion),
    };
    if (lan) out.push_back("addr=" + lan->text());
    return out;
}

std::optional<std::string> txt_fault(const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        // The whole entry is measured, key and equals sign included, so "office=" already takes
        // seven bytes of the limit. The first entry over it is reported, by key and size without
        // its value.
        if (e.size() > kTxtEntryLimit) {
            return "the TXT entry \"" + e.substr(0, e.find('=')) + "\" is " + std::to_string(e.size()) +
                   " bytes, over the " + std::to_string(kTxtEntryLimit) + " byte limit";
        }
    }
    return std::nullopt;
}

// The first entry with a matching key wins: for "FP=ab" and "fp=cd", the key "fp" gives "ab". A
// key without an equals sign and a value that is not UTF-8 both give an empty string, while
// nullopt means the key is absent. The split is at the first equals sign, so a value may contain
// more of them.
std::optional<std::string> txt_value(const std::vector<std::string>& entries, std::string_view key) {
    for (std::string_view e : entries) {
        std::size_t eq = e.find('=');
        std::string_view k = e.substr(0, eq);
        if (k.empty() || !text::equal_ignoring_ascii_case(k, key)) continue;
        if (eq == std::string_view::npos) return std::string();
        std::string_view value = e.substr(eq + 1);
        if (!text::is_valid_utf8(value)) return std::string();
        return std::string(value);
    }
    return std::nullopt;
}

std::uint32_t read_protocol(std::string_view s) {
    // Zero stands for a missing or unreadable version: "+3" reads as 3, while "3a" and an empty
    // text read as 0.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so n is within 32 bits before the next multiplication and a
        // long run of digits cannot wrap the 64-bit sum.
        if (n > UINT32_MAX) return 0;
    }
    return static_cast<std::uint32_t>(n);
}

// Hosts -------------------------------------------------------------------------------

DiscoveredHost DiscoveredHost::from(const ResolvedService& service) {
    DiscoveredHost h;
    h.instance = instance_of(service.full_name);
    h.addresses = service.addresses;
    // The advertised address joins the resolved ones unless it is already among them; text that
    // does not parse is ignored. A missing text entry leaves its field empty, so a service with no
    // TXT data still yields a host.
    if (auto addr = txt_value(service.txt, "addr")) {
        auto ip = IpAddress::parse(*addr);
        if (ip && std::find(h.addresses.begin(), h.addresses.end(), *ip) == h.addresses.end())
            h.addresses.push_back(*ip);
    }
    h.port = service.port;
    h.office = txt_value(service.txt, "office").value_or("");
    h.server = txt_value(service.txt, "srv").value_or("");
    h.fingerprint = txt_value(service.txt, "fp").value_or("");
    h.protocol = read_protocol(txt_value(service.txt, "proto").value_or(""));
    return h;
}

std::vector<SocketAddress> DiscoveredHost::socket_addrs() const {
    std::vector<SocketAddress> out;
    for (const auto& a : addresses)
        if (!a.v6) out.push_back(SocketAddress{a, port, 0});
    for (const auto& a : addresses)
        if (a.v6 && !a.is_link_local_v6()) out.push_back(SocketAddress{a, port, 0});
    return out;
}

std::optional<SocketAddress> DiscoveredHost::socket_addr() const {
    auto all = socket_addrs();
    if (all.empty()) return std::nullopt;
    return all.front();
}

void HostMap::merge(std::string full_name, DiscoveredHost host) {
    auto it = std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& e) { return e.first == full_name; });
    if (it == hosts_.end()) {
        hosts_.emplace_back(std::move(full_name), std::move(host));
        return;
    }
    // The newer record replaces the old one, but addresses seen earlier are kept behind its own:
    // old A, B and new C, A give C, A, B. This has to happen before the assignment below, which
    // overwrites the old list.
    for (const auto& old : it->second.addresses)
        if (std::find(host.addresses.begin(), host.addresses.end(), old) == host.addresses.end())
            host.addresses.push_back(old);
    it->second = std::move(host);
}

// Callable on an rvalue only, because it moves the hosts out and leaves the map empty.
std::vector<DiscoveredHost> HostMap::take_sorted() && {
    std::vector<DiscoveredHost> out;
    out.reserve(hosts_.size());
    for (auto& e : hosts_) out.push_back(std::move(e.second));
    hosts_.clear();
    sort_hosts(out);
    return out;
}

// Capitals sort before small letters, so "Zed" comes before "anna". The sort is stable, so hosts
// with the same instance stay in the order they were found.
void sort_hosts(std::vector<DiscoveredHost>& hosts) {
    // std::string compares char_traits<char>, which orders as unsigned bytes.
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const DiscoveredHost& a, const DiscoveredHost& b) { return a.instance < b.instance; });
}

// The LAN address ---------------------------------------------------------------------

std::optional<IpAddress> local_address_towards(const std::vector<SocketAddress>& targets) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<IpAddress> found;
    // The port stays zero, which lets the kernel pick a free one.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
        for (const auto& t : targets) {
            if (t.ip.v6) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(t.port);
            // The bytes are already in network order, so they are copied as they stand; the port
            // is a host integer and needs htons.
            std::memcpy(&to.sin_addr, t.ip.bytes.data(), 4);
            // Connecting a UDP socket sends no packet; it makes the kernel choose a route and a
            // source address, which getsockname then reads. A target without a route fails here
            // and the next one is tried.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) continue;
            sockaddr_in local{};
            socklen_t len = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
                local.sin_addr.s_addr != htonl(INADDR_ANY)) {
                std::array<std::uint8_t, 4> b{};
                std::memcpy(b.data(), &local.sin_addr, 4);
                found = IpAddress::v4_from(b);
            }
            // The first target that connects settles the matter, even if no usable address could
            // be read for it.
            break;
        }
    }
    ::close(fd);
    return found;
}

std::optional<IpAddress> lan_address() {
    // The order matters: an address outside the LAN finds the interface of the default route, and
    // the mDNS multicast group is the second try for a network without one.
    return local_address_towards({
        SocketAddress{IpAddress::v4_from({8, 8, 8, 8}), 80, 0},
        SocketAddress{IpAddress::v4_from({224, 0, 0, 251}), 5353, 0},
    });
}

// The responder -----------------------------------------------------------------------

Advertisement::Advertisement(std::unique_ptr<mdns::Registration> registration, std::string full_name,
                             std::vector<std::string> txt)
    : registration_(std::move(registration)), full_name_(std::move(full_name)), txt_(std::move(txt)) {}

// These are defaulted here because destroying the unique_ptr needs the complete
// mdns::Registration, which mdns.hpp provides.
Advertisement::Advertisement(Advertisement&&) noexcept = default;
Advertisement& Advertisement::operator=(Advertisement&&) noexcept = default;
Advertisement::~Advertisement() = default;

std::optional<NetError> Advertisement::fault() const {
    // A moved-from Advertisement has no registration and so reports no fault.
    if (!registration_) return std::nullopt;
    auto f = registration_->fault();
    if (!f) return std::nullopt;
    return mdns_error(*f);
}

std::expected<Advertisement, NetError> Advertisement::publish(std::string_view name, std::uint16_t port,
                                                              std::string_view office,
                                                              std::string_view server_label,
                                                              std::string_view fingerprint) {
    std::vector<std::string> txt = txt_entries(office, server_label, fingerprint, lan_address());
    mdns::ServiceDescription service{std::string(strip_local(kServiceType)), label_of(sanitise_instance(name)),
                                     port, txt};
    auto registration = mdns::register_service(service);
    if (!registration) return std::unexpected(mdns_error(registration.error()));
    // The full name is built from the label as registered, after cleaning and cutting, and may
    // differ from the name passed in.
    return Advertisement(std::move(*registration), full_name_of(service.instance), std::move(txt));
}

std::expected<std::vector<DiscoveredHost>, NetError> browse(std::chrono::milliseconds limit) {
    // Guards found, which the callback fills and the code after the browse empties, so the
    // callback may run on another thread.
    std::mutex mutex;
    HostMap found;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto done = mdns::browse(std::string(strip_local(kServiceType)), deadline, [&](ResolvedService s) {
        // Reads s.full_name, so it must come before the move below. It also keeps the parsing
        // outside the lock.
        DiscoveredHost host = DiscoveredHost::from(s);
        std::lock_guard lock(mutex);
        found.merge(std::move(s.full_name), std::move(host));
    });
    // A failed browse returns just the error; hosts collected before it are dropped.
    if (!done) return std::unexpected(mdns_error(done.error()));
    std::lock_guard lock(mutex);
    return std::move(found).take_sorted();
}

}  // namespace brevane::share::discovery

namespace brevane::share {

using discovery::SocketAddress;

std::vector<std::string> nearby_host_addresses(const std::vector<SocketAddress>& addrs) {
    std::vector<std::string> out;
    out.reserve(addrs.size());
    for (const auto& a : addrs) out.push_back(a.text());
    return out;
}

NearbyHost NearbyHost::from(discovery::DiscoveredHost host) {
    NearbyHost n;
    auto addrs = host.socket_addrs();
    n.addresses = nearby_host_addresses(addrs);
    // The preferred address repeats the first of the list, so it is IPv4 if the host has any. It
    // stays empty when there is nothing to dial.
    if (!n.addresses.empty()) n.address = n.addresses.front();
    n.instance = std::move(host.instance);
    n.office = std::move(host.office);
    n.server = std::move(host.server);
    n.fingerprint = std::move(host.fingerprint);
    n.protocol = host.protocol;
    return n;
}

json::Value NearbyHost::to_json() const {
    json::Array addrs;
    for (const auto& a : addresses) addrs.emplace_back(a);
    // The members stand in the order that from_json expects of its array form; keep the two in
    // step.
    return json::object({
        {"instance", instance},
        {"office", office},
        {"server", server},
        {"address", address ? json::Value(*address) : json::Value(nullptr)},
        {"addresses", std::move(addrs)},
        {"fingerprint", fingerprint},
        {"protocol", protocol},
    });
}

namespace {

namespace fault = json::fault;

std::expected<std::string, std::string> read_string(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(fault::invalid_type(fault::describe(v), "a string"));
    return v.as_string();
}

std::expected<std::optional<std::string>, std::string> read_address(const json::Value& v) {
    // This is a success holding an empty optional, not an error: null means the host has no
    // address.
    if (v.is_null()) return std::nullopt;
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<std::vector<std::string>, std::string> read_addresses(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(fault::invalid_type(fault::describe(v), "a sequence"));
    std::vector<std::string> out;
    for (const auto& e : v.as_array()) {
        auto s = read_string(e);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// Accepts Unsigned values up to 4294967295. A larger or Signed number is reported as a bad value
// and anything else as a bad type, so 4294967296 and "3" fail with different messages.
std::expected<std::uint32_t, std::string> read_u32(const json::Value& v) {
    if (v.kind() == json::Value::Kind::Unsigned) {
        if (v.as_unsigned() <= UINT32_MAX) return static_cast<std::uint32_t>(v.as_unsigned());
        return std::unexpected(fault::invalid_value(fault::describe(v), "u32"));
    }
    if (v.kind() == json::Value::Kind::Signed) return std::unexpected(fault::invalid_value(fault::describe(v), "u32"));
    return std::unexpected(fault::invalid_type(fault::describe(v), "u32"));
}

}  // namespace

std::expected<NearbyHost, std::string> NearbyHost::from_json(const json::Value& v) {
    NearbyHost n;
    if (v.is_array()) {
        // The array form goes by position and needs exactly seven elements, with null allowed for
        // the address alone.
        const auto& a = v.as_array();
        if (a.size() < 7)
            return std::unexpected("invalid length " + std::to_string(a.size()) +
                                   ", expected struct NearbyHost with 7 elements");
        std::string* texts[] = {&n.instance, &n.office, &n.server};
        for (int i = 0; i < 3; ++i) {
            auto s = read_string(a[static_cast<std::size_t>(i)]);
            if (!s) return std::unexpected(s.error());
            *texts[i] = std::move(*s);
        }
        auto address = read_address(a[3]);
        if (!address) return std::unexpected(address.error());
        n.address = std::move(*address);
        auto addrs = read_addresses(a[4]);
        if (!addrs) return std::unexpected(addrs.error());
        n.addresses = std::move(*addrs);
        auto fp = read_string(a[5]);
        if (!fp) return std::unexpected(fp.error());
        n.fingerprint = std::move(*fp);
        auto proto = read_u32(a[6]);
        if (!proto) return std::unexpected(proto.error());
        n.protocol = *proto;
        // Surplus elements are reported after the first seven have been read, so a bad element
        // among those is the error returned.
        if (a.size() > 7)
            return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
        return n;
    }
    if (!v.is_object()) return std::unexpected(fault::invalid_type(fault::describe(v), "struct NearbyHost"));
    // seen, keys and the case numbers below share one index, so reordering keys means renumbering
    // the switch and the list of required fields.
    bool seen[7] = {};
    constexpr std::string_view keys[] = {"instance", "office", "server", "address", "addresses", "fingerprint", "protocol"};
    for (const auto& [key, value] : v.as_object()) {
        auto slot = std::find(std::begin(keys), std::end(keys), key);
        // Unknown members are skipped, so extra ones do not make the object unreadable.
        if (slot == std::end(keys)) continue;
        auto i = static_cast<std::size_t>(slot - std::begin(keys));
        // A repeated member is an error; otherwise the later value would silently replace the
        // earlier one.
        if (seen[i]) return std::unexpected(fault::duplicate_field(key));
        seen[i] = true;
        switch (i) {
        case 0:
        case 1:
        case 2:
        case 5: {
            auto s = read_string(value);
            if (!s) return std::unexpected(s.error());
            (i == 0 ? n.instance : i == 1 ? n.office : i == 2 ? n.server : n.fingerprint) = std::move(*s);
            break;
        }
        case 3: {
            auto a = read_address(value);
            if (!a) return std::unexpected(a.error());
            n.address = std::move(*a);
            break;
        }
        case 4: {
            auto a = read_addresses(value);
            if (!a) return std::unexpected(a.error());
            n.addresses = std::move(*a);
            break;
        }
        case 6: {
            auto p = read_u32(value);
            if (!p) return std::unexpected(p.error());
            n.protocol = *p;
            break;
        }
        }
    }
    // Indices 3 and 4, address and addresses, are missing from this list because they are optional
    // here and stay empty. The array form has no such leeway.
    for (std::size_t i : {0u, 1u, 2u, 5u, 6u})
        if (!seen[i]) return std::unexpected(fault::missing_field(keys[i]));
    return n;
}

std::vector<SocketAddress> NearbyHost::dial_targets() const {
    // Entries that do not parse as numeric addresses with a port are skipped, and the rest keep
    // their order of preference.
    std::vector<SocketAddress> out;
    for (const auto& a : addresses)
        if (auto s = SocketAddress::parse(a)) out.push_back(*s);
    // The single address is a fallback, used when the list yields nothing. It is not added to a
    // list that has at least one usable entry.
    if (out.empty() && address)
        if (auto s = SocketAddress::parse(*address)) out.push_back(*s);
    return out;
}

}  // namespace brevane::share
