/*
 * Checks how hosts on the local network are named, described, advertised, found and listed. The
 * first tests feed tables straight to the discovery functions. The responder tests start
 * dbus-daemon, avahi-daemon and copies of this same binary as child processes, some in two joined
 * network namespaces. A copy publishes or browses instead of running tests and answers in
 * tab-separated lines on stdout, which the parent reads through its pipes. Each bus must be up
 * before its responder, and the responder before the roles. Locals are destroyed in reverse order,
 * so children end before their namespaces and directory go.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "share/host/discovery.hpp"
#include "share/host/mdns.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace discovery = brevane::share::discovery;
namespace json = brevane::json;
using brevane::share::NearbyHost;
using discovery::DiscoveredHost;
using discovery::IpAddress;
using discovery::ResolvedService;
using discovery::SocketAddress;

IpAddress ip(std::string_view text) {
    auto a = IpAddress::parse(text);
    // Throwing makes a mistyped address in a test table fail loudly instead of being compared as
    // some empty value.
    if (!a) throw std::runtime_error("bad address in test: " + std::string(text));
    return *a;
}

std::vector<IpAddress> ips(std::initializer_list<std::string_view> texts) {
    std::vector<IpAddress> out;
    for (auto t : texts) out.push_back(ip(t));
    return out;
}

std::vector<std::string> texts(const std::vector<SocketAddress>& addrs) { return brevane::share::nearby_host_addresses(addrs); }

// Child roles ---------------------------------------------------------------------------
//
// The namespace tests run the publisher and the browser as this same binary, started in a
// namespace with BREVANE_DISCOVERY_ROLE set; the role runs before main and exits.

std::string env_or(const char* name, std::string fallback = {}) {
    // An unset variable gives the fallback, while one set to an empty string stays empty.
    const char* v = std::getenv(name);
    return v ? v : std::move(fallback);
}

// Carries the addresses twice: as discovery collected them, and under "nearby" as the filtered
// form with ports, so the parent can check both from one browse.
json::Value host_json(const DiscoveredHost& h) {
    json::Array addrs;
    for (const auto& a : h.addresses) addrs.emplace_back(a.text());
    return json::object({{"instance", h.instance},
                         {"port", static_cast<unsigned>(h.port)},
                         {"office", h.office},
                         {"server", h.server},
                         {"fingerprint", h.fingerprint},
                         {"protocol", h.protocol},
                         {"addresses", std::move(addrs)},
                         {"nearby", NearbyHost::from(h).to_json()}});
}

// Answers with one line that starts with "ok" or "error" and a tab. A failed publish or browse
// still returns 0, so the parent has to judge by the line and not by the exit code. std::endl
// matters here: stdout is a pipe, and without the flush the parent would wait for text still held
// in the buffer.
int run_role(const std::string& role) {
    auto limit = std::chrono::milliseconds(std::stoi(env_or("BREVANE_DISCOVERY_LIMIT_MS", "1000")));
    if (role == "publish") {
        auto ad = discovery::Advertisement::publish(env_or("BREVANE_DISCOVERY_NAME"),
                                                    static_cast<std::uint16_t>(std::stoi(env_or("BREVANE_DISCOVERY_PORT"))),
                                                    env_or("BREVANE_DISCOVERY_OFFICE"), env_or("BREVANE_DISCOVERY_SRV"),
                                                    env_or("BREVANE_DISCOVERY_FP"));
        if (!ad) {
            std::cout << "error\t" << std::get<brevane::share::NetError::Protocol>(ad.error().error).text << std::endl;
            return 0;
        }
        json::Array txt;
        for (const auto& e : ad->txt()) txt.emplace_back(e);
        std::cout << "ok\t" << ad->full_name() << "\t" << json::write_compact(json::Value(std::move(txt))) << std::endl;
        // The advertisement lives as long as this loop. The parent ends it by closing the child's
        // stdin, which makes getline fail; lines other than the question are skipped without an
        // answer.
        std::string line;
        // "fault?" asks whether the service is still published.
        while (std::getline(std::cin, line)) {
            if (line != "fault?") continue;
            auto f = ad->fault();
            std::cout << "fault\t" << (f ? f->text() : std::string("none")) << std::endl;
        }
        {
            // Moving the advertisement into a scope of its own destroys it here, before the next
            // line is printed. The parent takes "withdrawn" to mean that the destructor has
            // finished, so the print must stay after the scope.
            auto gone = std::move(*ad);
        }
        std::cout << "withdrawn" << std::endl;
        return 0;
    }
    if (role == "browse") {
        auto hosts = discovery::browse(limit);
        if (!hosts) {
            std::cout << "error\t" << std::get<brevane::share::NetError::Protocol>(hosts.error().error).text << std::endl;
            return 0;
        }
        json::Array out;
        for (const auto& h : *hosts) out.push_back(host_json(h));
        std::cout << "ok\t" << json::write_compact(json::Value(std::move(out))) << std::endl;
        return 0;
    }
    if (role == "browse-raw") {
        // What went over the network, before discovery reads it.
        std::vector<ResolvedService> seen;
        std::mutex m;
        auto done = discovery::mdns::browse("_brevane._tcp", std::chrono::steady_clock::now() + limit,
                                            [&](ResolvedService s) {
                                                // The lock keeps the list whole should the callback
                                                // be run from a thread other than this one.
                                                std::lock_guard lock(m);
                                                seen.push_back(std::move(s));
                                            });
        if (!done) {
            std::cout << "error\t" << done.error().text << std::endl;
            return 0;
        }
        json::Array out;
        for (const auto& s : seen) {
            json::Array txt;
            // A TXT entry may hold any bytes, but JSON text must be valid UTF-8, so broken
            // sequences are replaced rather than passed on.
            for (const auto& e : s.txt) txt.emplace_back(brevane::text::lossy_utf8(e));
            out.push_back(json::object({{"full_name", s.full_name}, {"txt", std::move(txt)}}));
        }
        std::cout << "ok\t" << json::write_compact(json::Value(std::move(out))) << std::endl;
        return 0;
    }
    std::cout << "error\tunknown role" << std::endl;
    return 2;
}

}  // namespace

namespace {

// The initialiser of this constant runs before main, so a child with a role never reaches the test
// runner. std::_Exit runs no destructors and flushes nothing, hence the flush before it. Code
// reached from run_role must not use globals defined further down, because they may not be
// initialised yet. Without the variable the value is 0 and the tests run as usual.
const int role_exit = [] {
    const char* role = std::getenv("BREVANE_DISCOVERY_ROLE");
    if (!role) return 0;
    int code = run_role(role);
    std::cout.flush();
    std::_Exit(code);
}();

// Rules ---------------------------------------------------------------------------------

TEST(DiscoveryNaming, SanitiseInstance) {
    const std::string seventy(70, 'a');
    const std::string long_umlauts = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "\xc3\xa4";  // ä
        return s;
    }();
    // The cases fix the order of the steps. Each character that is neither letter nor number
    // becomes a hyphen, outer hyphens are trimmed, the rest is cut to 63 characters, and an empty
    // result takes the default name. "!!!" turns into "---", then into nothing, then into
    // "brevane-host". Because the cut comes last, 62 letters and "-b" end in a hyphen.
    struct Case {
        std::string name, want;
    } cases[] = {
        {"Ann's PC", "Ann-s-PC"},
        {"--x--", "x"},
        {"B\xc3\xa4" "ckerei 2", "B\xc3\xa4" "ckerei-2"},
        {seventy, std::string(63, 'a')},
        {"", "brevane-host"},
        {"!!!", "brevane-host"},
        {"a  b", "a--b"},                                  // runs are kept
        {"\xe6\x9d\xb1\xe4\xba\xac-PC", "\xe6\x9d\xb1\xe4\xba\xac-PC"},  // 東京-PC: letters of any script
        {"x\xd9\xa3y", "x\xd9\xa3y"},                      // an Arabic-Indic digit is a number
        {"tab\there\n", "tab-here"},
        {"bad\xff" "byte", "bad-byte"},                    // invalid UTF-8 is not alphanumeric
        {std::string(62, 'a') + "-b", std::string(62, 'a') + "-"},  // cut after trimming
        {long_umlauts, long_umlauts.substr(0, 126)},     // 63 characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(discovery::sanitise_instance(c.name), c.want) << c.name;
}

TEST(DiscoveryNaming, LabelAndFullNames) {
    std::string umlauts;
    for (int i = 0; i < 63; ++i) umlauts += "\xc3\xa4";
    // 63 characters of two bytes each: cut to 31 whole characters.
    EXPECT_EQ(discovery::label_of(umlauts), umlauts.substr(0, 62));
    // The limit of a DNS label is 63 bytes, while sanitising counts characters, so a name can pass
    // the one and still need the other. 32 of the umlauts would be 64 bytes, which is why 31
    // remain; a short ASCII name passes unchanged.
    EXPECT_EQ(discovery::label_of("Ann-s-PC"), "Ann-s-PC");
    EXPECT_EQ(discovery::full_name_of("Ann-s-PC"), "Ann-s-PC._brevane._tcp.local.");
    EXPECT_EQ(discovery::instance_of("Ann-s-PC._brevane._tcp.local."), "Ann-s-PC");
    // A name without the service suffix comes back whole.
    EXPECT_EQ(discovery::instance_of("plain"), "plain");
}

TEST(DiscoveryTxt, ReadingRules) {
    const std::vector<std::string> entries = {
        "OFFICE=Front Office", "Srv=ann", "fp", "proto=+1", "office=second", "addr=bad\xff", "=orphan", "empty=",
    };
    // An empty string means that the key is there but has no readable value; nullopt means that
    // the key is absent. The second "office" entry must not replace the first, although the first
    // is spelled in capitals.
    struct Case {
        std::string key;
        std::optional<std::string> want;
    } cases[] = {
        {"office", "Front Office"},  // keys match without regard to case; the first one counts
        {"srv", "ann"},
        {"fp", ""},                  // a key without a value
        {"addr", ""},                // a value that is not UTF-8
        {"empty", ""},
        {"missing", std::nullopt},
        {"", std::nullopt},          // an entry without a key is no entry
    };
    for (const auto& c : cases) EXPECT_EQ(discovery::txt_value(entries, c.key), c.want) << c.key;
}

TEST(DiscoveryTxt, ProtocolForms) {
    // Text that is not a number of 32 unsigned bits reads as 0 and raises no error. One leading
    // plus and leading zeros are accepted, but spaces, a second plus, a minus and a fraction are
    // not. 4294967295 is the largest value that gets through.
    struct Case {
        std::string text;
        std::uint32_t want;
    } cases[] = {
        {"1", 1}, {"+1", 1}, {"007", 7}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0}, {"+", 0},
        {"one", 0}, {"-1", 0}, {" 1", 0}, {"1 ", 0}, {"1.0", 0}, {"++1", 0}, {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(discovery::read_protocol(c.text), c.want) << c.text;
}

TEST(DiscoveryTxt, AdvertisedEntries) {
    auto with = discovery::txt_entries("Front Office", "Ann's PC", "ab12", ip("192.168.1.7"));
    EXPECT_EQ(with, (std::vector<std::string>{"office=Front Office", "srv=Ann's PC", "fp=ab12", "proto=1",
                                              "addr=192.168.1.7"}));
    auto without = discovery::txt_entries("o", "s", "f", std::nullopt);
    // Without a LAN address the "addr" entry is left out altogether, not sent empty.
    EXPECT_EQ(without.size(), 4u);
    EXPECT_FALSE(discovery::txt_fault(with));
    // "office=" and 248 bytes make 255: the limit itself is fine, one more is not.
    EXPECT_FALSE(discovery::txt_fault(discovery::txt_entries(std::string(248, 'o'), "s", "f", std::nullopt)));
    // A TXT string is sent after a single length byte, so 255 is the most it can hold. The whole
    // entry counts, key and equals sign included: 7 + 249 = 256. The message names the key and the
    // size but does not repeat the value.
    auto fault = discovery::txt_fault(discovery::txt_entries(std::string(249, 'o'), "s", "f", std::nullopt));
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, "the TXT entry \"office\" is 256 bytes, over the 255 byte limit");
}

TEST(DiscoveryHosts, FromResolvedService) {
    // The "addr" entry only adds to what was resolved: it is appended when new, dropped when
    // already in the list, and ignored when it is not a bare IP address, as with a host name or a
    // port. A missing or unreadable protocol gives 0.
    struct Case {
        std::string title;
        std::vector<IpAddress> resolved;
        std::vector<std::string> txt;
        std::vector<IpAddress> addresses;
        std::uint32_t protocol;
    } cases[] = {
        {"addr already resolved", ips({"10.0.0.5", "fd00::7"}), {"addr=10.0.0.5", "proto=1"}, ips({"10.0.0.5", "fd00::7"}), 1},
        {"addr new goes last", ips({"fe80::1", "10.0.0.5"}), {"addr=192.168.1.7"}, ips({"fe80::1", "10.0.0.5", "192.168.1.7"}), 0},
        {"addr IPv6", ips({"10.0.0.5"}), {"ADDR=fd00::9", "proto=word"}, ips({"10.0.0.5", "fd00::9"}), 0},
        {"addr unreadable", ips({"10.0.0.5"}), {"addr=host.local", "proto="}, ips({"10.0.0.5"}), 0},
        {"addr with port", ips({}), {"addr=10.0.0.5:7374"}, ips({}), 0},
    };
    for (const auto& c : cases) {
        ResolvedService s{"Ann-s-PC._brevane._tcp.local.", 7374, c.resolved, c.txt};
        auto h = DiscoveredHost::from(s);
        EXPECT_EQ(h.addresses, c.addresses) << c.title;
        EXPECT_EQ(h.protocol, c.protocol) << c.title;
        EXPECT_EQ(h.instance, "Ann-s-PC") << c.title;
        EXPECT_EQ(h.port, 7374) << c.title;
    }
    auto h = DiscoveredHost::from({"x._brevane._tcp.local.", 1, {}, {"office=O", "srv=S", "fp=F", "proto=1"}});
    EXPECT_EQ(h.office, "O");
    EXPECT_EQ(h.server, "S");
    EXPECT_EQ(h.fingerprint, "F");
    auto bare = DiscoveredHost::from({"x._brevane._tcp.local.", 1, {}, {}});
    EXPECT_EQ(bare.office, "");
    EXPECT_EQ(bare.server, "");
    EXPECT_EQ(bare.fingerprint, "");
    EXPECT_EQ(bare.protocol, 0u);
}

DiscoveredHost host(std::string instance, std::vector<IpAddress> addrs, std::string office = "O") {
    DiscoveredHost h;
    h.instance = std::move(instance);
    h.addresses = std::move(addrs);
    h.port = 7374;
    h.office = std::move(office);
    return h;
}

TEST(DiscoveryHosts, MergingKeepsAllAddressesAndTheLatestValues) {
    discovery::HostMap map;
    map.merge("a._brevane._tcp.local.", host("a", ips({"10.0.0.5", "fd00::7"}), "first"));
    map.merge("b._brevane._tcp.local.", host("b", ips({"10.0.0.9"})));
    auto second = host("a", ips({"192.168.1.7", "10.0.0.5"}), "second");
    second.port = 7375;
    map.merge("a._brevane._tcp.local.", second);
    // Same instance, another full name: its own entry.
    map.merge("a.other.", host("a", ips({"10.0.0.6"})));
    // Entries are keyed by full name, so the two instances called "a" stay apart and the second
    // merge of the first one adds nothing to the count.
    EXPECT_EQ(map.size(), 3u);
    auto hosts = std::move(map).take_sorted();
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0].office, "second");
    EXPECT_EQ(hosts[0].port, 7375);
    EXPECT_EQ(hosts[0].addresses, ips({"192.168.1.7", "10.0.0.5", "fd00::7"}));
    EXPECT_EQ(hosts[1].addresses, ips({"10.0.0.6"}));  // equal instances keep the order collected
    EXPECT_EQ(hosts[2].instance, "b");
}

TEST(DiscoveryHosts, SortedBytewiseAndStable) {
    // Bytes are compared as unsigned values: "B" is 0x42, "a" is 0x61 and the accented capital
    // starts with 0xC3, so it goes last. The office numbers mark the input order and show that the
    // two hosts named "b" are not swapped.
    std::vector<DiscoveredHost> hosts = {host("b", {}, "1"),     host("B-2", {}, "2"), host("a", {}, "3"),
                                         host("b", {}, "4"),     host("\xc3\x89lan", {}, "5"), host("ab", {}, "6"),
                                         host("z", {}, "7")};
    discovery::sort_hosts(hosts);
    std::vector<std::string> order;
    for (const auto& h : hosts) order.push_back(h.instance + "/" + h.office);
    EXPECT_EQ(order, (std::vector<std::string>{"B-2/2", "a/3", "ab/6", "b/1", "b/4", "z/7", "\xc3\x89lan/5"}));
}

TEST(DiscoveryHosts, SocketAddresses) {
    // Link-local IPv6 is fe80::/10, which runs from fe80 to febf, so febf::2 is left out and
    // fec0::1 is kept. Within each family the collected order stays. IPv6 addresses are written in
    // brackets so that the port can be told from the address.
    struct Case {
        std::string title;
        std::vector<IpAddress> addresses;
        std::vector<std::string> want;
    } cases[] = {
        {"IPv4 first, link-local left out",
         ips({"10.0.0.5", "fe80::1", "fd00::7", "192.168.1.7"}),
         {"10.0.0.5:7374", "192.168.1.7:7374", "[fd00::7]:7374"}},
        {"only link-local", ips({"fe80::1", "febf::2"}), {}},
        {"fec0 is not link-local", ips({"fec0::1", "::1"}), {"[fec0::1]:7374", "[::1]:7374"}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        auto h = host("x", c.addresses);
        EXPECT_EQ(texts(h.socket_addrs()), c.want) << c.title;
        auto first = h.socket_addr();
        // The single address must be the first of the list, and absent exactly when the list is
        // empty.
        EXPECT_EQ(first ? first->text() : "none", c.want.empty() ? "none" : c.want.front()) << c.title;
    }
}

TEST(DiscoveryNearby, JsonAsTheFrontEndReadsIt) {
    auto h = host("Ann-s-PC", ips({"fe80::1", "fd00::7", "10.0.0.5", "192.168.1.7"}), "Front Office");
    h.server = "Ann's PC";
    h.fingerprint = "ab12";
    h.protocol = 1;
    auto n = NearbyHost::from(h);
    // The whole text is compared, so the order of the fields is checked as well. "address" repeats
    // the first entry of "addresses", and a host with only link-local addresses gets null and an
    // empty list instead of missing fields.
    EXPECT_EQ(json::write_compact(n.to_json()),
              R"({"instance":"Ann-s-PC","office":"Front Office","server":"Ann's PC","address":"10.0.0.5:7374",)"
              R"("addresses":["10.0.0.5:7374","192.168.1.7:7374","[fd00::7]:7374"],"fingerprint":"ab12","protocol":1})");

    auto lonely = NearbyHost::from(host("L", ips({"fe80::1"}), ""));
    EXPECT_EQ(json::write_compact(lonely.to_json()),
              R"({"instance":"L","office":"","server":"","address":null,"addresses":[],"fingerprint":"","protocol":0})");
    EXPECT_TRUE(lonely.dial_targets().empty());

    auto back = NearbyHost::from_json(n.to_json());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, n);
}

TEST(DiscoveryNearby, Reading) {
    auto parse = [](std::string_view text) {
        // Duplicate keys are kept by the parser so that from_json gets to see them and can report
        // them itself, as one of the faults below expects.
        auto v = json::parse(text, {.duplicates = json::Duplicates::Keep});
        if (!v) throw std::runtime_error(v.error().text());
        return NearbyHost::from_json(*v);
    };
    // Fields may come in any order, unknown ones are skipped, and the two address fields may be
    // missing. The other five are required.
    auto minimal = parse(R"({"protocol":1,"fingerprint":"f","server":"s","office":"o","instance":"i","extra":[1]})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->address);
    EXPECT_TRUE(minimal->addresses.empty());

    // The same record is also accepted as an array, where position stands for the field name and
    // all seven places must be filled.
    auto array = parse(R"(["i","o","s",null,["10.0.0.5:7374"],"f",1])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->addresses, std::vector<std::string>{"10.0.0.5:7374"});

    struct Case {
        std::string text, error;
    } faults[] = {
        {R"({"instance":"i","office":"o","server":"s","fingerprint":"f"})", "missing field `protocol`"},
        {R"({"instance":"i","instance":"j","office":"o","server":"s","fingerprint":"f","protocol":1})",
         "duplicate field `instance`"},
        {R"(["i","o","s",null,[],"f"])", "invalid length 6, expected struct NearbyHost with 7 elements"},
        {R"(["i","o","s",null,[],"f",1,2])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& f : faults) {
        auto r = parse(f.text);
        ASSERT_FALSE(r) << f.text;
        EXPECT_EQ(r.error(), f.error) << f.text;
    }
    // For a wrong type or a negative protocol only the refusal is checked, not its wording.
    EXPECT_FALSE(parse(R"({"instance":1,"office":"o","server":"s","fingerprint":"f","protocol":1})"));
    EXPECT_FALSE(parse(R"({"instance":"i","office":"o","server":"s","fingerprint":"f","protocol":-1})"));
}

TEST(DiscoveryNearby, DialTargets) {
    NearbyHost n;
    n.address = "10.0.0.9:7374";
    n.addresses = {"nonsense", "host:1", "[fd00::7]:7374", "[fe80::1%3]:7374", "10.0.0.5:99999"};
    // Targets come from the list, and entries that are not a numeric address with a valid port are
    // skipped: "host:1" is a name, and 99999 is above 65535. The single address is not added here
    // although it is readable, because it serves only when the list yields nothing.
    EXPECT_EQ(texts(n.dial_targets()), (std::vector<std::string>{"[fd00::7]:7374", "[fe80::1%3]:7374"}));
    n.addresses = {"nonsense"};
    EXPECT_EQ(texts(n.dial_targets()), std::vector<std::string>{"10.0.0.9:7374"});
    n.address = "also nonsense";
    EXPECT_TRUE(n.dial_targets().empty());
}

TEST(DiscoveryAddresses, LocalAddressProbe) {
    // A connected UDP socket sends nothing; its local address is the one the route picks.
    auto loop = discovery::local_address_towards({SocketAddress{ip("127.0.0.1"), 80, 0}});
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->text(), "127.0.0.1");
    EXPECT_FALSE(discovery::local_address_towards({SocketAddress{ip("::1"), 80, 0}}));
    EXPECT_FALSE(discovery::local_address_towards({}));
    // Whether the machine has a LAN address depends on where the test runs, so having none is
    // accepted; one that is found must be IPv4.
    if (auto lan = discovery::lan_address()) {
        EXPECT_FALSE(lan->v6);
    }
}

// Real responders -----------------------------------------------------------------------

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    // A file that cannot be read gives an empty string, so callers can poll a log or add it to a
    // message without checking first.
    ss << in.rdbuf();
    return ss.str();
}

// A process this test started, stopped by its id on every path.
class Child {
public:
    struct Spec {
        std::vector<std::string> argv;
        std::vector<std::string> env;  // "NAME=value", added to this process's environment
        std::string netns;             // a namespace under /run/netns, or none
        bool private_run = false;      // its own empty /run (avahi-daemon's fixed pid and socket paths)
        fs::path log;                  // stderr, and stdout unless piped
        // When true, the child's stdin and stdout are pipes held by this object. Otherwise stdin
        // is /dev/null and stdout goes to the log.
        bool pipe_stdio = false;
    };

    Child() = default;
    explicit Child(const Spec& spec) { start(spec); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    // The exit code once the child has been seen to end normally; -1 before.
    int exit_code() const { return exit_code_; }
    // Codes the child uses when it could not enter its namespaces.
    static constexpr int kNoNamespace = 120, kNoMountNamespace = 121;

    // Ends the child: SIGTERM, a few seconds' grace, then SIGKILL.
    void stop() {
        // Closing stdin first gives a role that waits for input its normal way to end. A pid of -1
        // means there is nothing left to signal; since wait_for also sets it once the child is
        // reaped, a number the system may have given to another process is not killed. This also
        // makes a second call harmless.
        close_stdin();
        if (out_ >= 0) ::close(out_), out_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_for(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Waits for the child to end on its own.
    bool wait_for(std::chrono::milliseconds limit) {
        // The deadline is looked at after waitpid, so a limit of 0 still checks once without
        // sleeping; wait_for_text uses it that way. An error from waitpid counts as ended. Only a
        // normal exit sets the exit code, so a child killed by a signal leaves it at -1.
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || r < 0) {
                if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        // The "!" makes use of the result: the C library may mark write as one whose result must
        // be used, and GCC still warns when it is only cast to void.
        if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
    }
    void close_stdin() {
        if (in_ >= 0) ::close(in_), in_ = -1;
    }

    // The next line of the child's stdout, or nothing at its end or after the limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        // Complete lines already buffered are handed out before the pipe is touched, since one
        // read can bring several; what follows the newline is kept for the next call. A poll that
        // times out or is interrupted goes round again, where the time left decides. At the end of
        // the output the pipe is closed, and the next round answers nothing.
        auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    void start(const Spec& spec) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& add : spec.env) {
            // The name keeps its "=", so adding "A=1" replaces an inherited "A=" entry and leaves
            // "AB=" alone.
            auto name = add.substr(0, add.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
            env.push_back(add);
        }
        std::vector<char*> argv, envp;
        // These pointers refer to strings owned by spec and env, which must stay unchanged until
        // execve. All the lists are built before the fork, so the child only has to make system
        // calls.
        for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string ns_path = spec.netns.empty() ? "" : "/run/netns/" + spec.netns;
        // The namespace file is opened before the fork: a missing one is then reported as an
        // exception here, and the child no longer needs the path under /run, which it may cover
        // with an empty file system.
        int ns_fd = ns_path.empty() ? -1 : ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!ns_path.empty() && ns_fd < 0) throw std::runtime_error("cannot open " + ns_path);
        int log = ::open(spec.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
        if (spec.pipe_stdio && (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (ns_fd >= 0 && ::setns(ns_fd, CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
            if (spec.private_run) {
                // The order matters. The child first gets its own mount table, then makes every
                // mount in it a slave, and only then covers /run. Without the middle step the new
                // tmpfs could spread back to the machine's own /run where mounts are shared.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
                    ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
                    ::_exit(kNoMountNamespace);
            }
            // The descriptors opened here for the child's use are close-on-exec, but the copies
            // dup2 makes are not, so 0, 1 and 2 are what the new program inherits from them.
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(spec.pipe_stdio ? in_pipe[0] : devnull, 0);
            ::dup2(spec.pipe_stdio ? out_pipe[1] : log, 1);
            ::dup2(log, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (ns_fd >= 0) ::close(ns_fd);
        ::close(log);
        // The parent drops the child's ends of the pipes. If it kept the write end of stdout,
        // read_line would not see the end of the output when the child exits.
        if (spec.pipe_stdio) {
            ::close(in_pipe[0]);
            ::close(out_pipe[1]);
            in_ = in_pipe[1];
            out_ = out_pipe[0];
        }
        if (pid_ < 0) throw std::runtime_error("fork");
    }

    pid_t pid_ = -1;
    int exit_code_ = -1;
    // The write end of the child's stdin and the read end of its stdout; -1 when closed or not
    // piped.
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

std::string find_program(const std::string& name) {
    // Looks in fixed directories and not in PATH, because daemons are often in sbin, which a
    // user's PATH may lack. An empty string means not found.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe"); }

// Waits until a file holds the text, or the process has ended.
bool wait_for_text(const fs::path& file, std::string_view text, Child& child, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The text is looked for before the process is checked, so one that writes it and then
        // ends at once still counts. A false answer means that the child ended or time ran out;
        // exit_code tells an early normal exit from the rest.
        if (read_text(file).find(text) != std::string::npos) return true;
        if (child.wait_for(std::chrono::milliseconds(0))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A private system bus, in a namespace or not.
struct PrivateBus {
    fs::path socket;
    std::unique_ptr<Child> daemon;

    std::string address() const { return "unix:path=" + socket.string(); }

    // An empty string on success, else why not.
    std::string start(const fs::path& dir, const std::string& name, const std::string& netns) {
        socket = dir / (name + ".bus");
        fs::path conf = dir / (name + "-bus.conf");
        std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
                            << socket.string()
                            << "</listen>\n  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
        fs::path log = dir / (name + "-bus.log");
        std::string program = find_program("dbus-daemon");
        if (program.empty()) return "dbus-daemon is not installed";
        // The daemon prints its address to stdout, which goes to the log because stdio is not
        // piped. Seeing that line there is the sign that the bus can be used.
        daemon = std::make_unique<Child>(Child::Spec{
            {program, "--config-file=" + conf.string(), "--nofork", "--print-address=1"}, {}, netns, false, log, false});
        if (!wait_for_text(log, "unix:path=", *daemon, std::chrono::seconds(10)))
            return "dbus-daemon did not start: " + read_text(log);
        return {};
    }
};

// Starts a result that means "skip the test", not "fail".
constexpr std::string_view kSkip = "skip: ";

struct Responder {
    PrivateBus bus;
    std::unique_ptr<Child> daemon;
    fs::path log;

    std::string start(const fs::path& dir, const std::string& name, const std::string& netns, const std::string& iface) {
        // The bus comes first because avahi-daemon is pointed at its address through the
        // environment below and offers its interface there.
        if (auto e = bus.start(dir, name, netns); !e.empty()) return e;
        fs::path conf = dir / (name + "-avahi.conf");
        // Only the veth, IPv4 only, nothing but our own service published.
        std::ofstream(conf) << "[server]\nhost-name=" << name << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << iface
                            << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                               "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        log = dir / (name + "-avahi.log");
        std::string program = find_program("avahi-daemon");
        if (program.empty()) return "avahi-daemon is not installed";
        daemon = std::make_unique<Child>(Child::Spec{{program, "-f", conf.string(), "--no-drop-root", "--no-chroot", "--no-rlimits"},
                                        {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()},
                                        netns,
                                        true,
                                        log,
                                        false});
        if (!wait_for_text(log, "Server startup complete", *daemon, std::chrono::seconds(20))) {
            // The code is set when wait_for_text saw the child end. The two special codes come
            // from Child before the program is even started, so they speak of the machine and
            // become a skip; all else is a failure with the log attached.
            int code = daemon->exit_code();
            if (code == Child::kNoNamespace || code == Child::kNoMountNamespace)
                return std::string(kSkip) + "cannot enter a network and mount namespace here";
            return "avahi-daemon did not start: " + read_text(log);
        }
        return {};
    }
};

// Two network namespaces joined by a veth pair; nothing reaches the machine's own network.
class NamespacePair {
public:
    std::string a, b;  // namespace names, also the names of the veth ends
    std::string skip;  // why namespaces cannot be made here

    NamespacePair() {
        // Linux limits interface names to 15 characters. "brv", at most seven digits and one
        // letter make 11, and the process id keeps test runs at the same time apart.
        auto tag = std::to_string(::getpid() % 10000000);
        a = "brv" + tag + "a";
        b = "brv" + tag + "b";
        if (::geteuid() != 0) {
            skip = "network namespaces need root (CAP_SYS_ADMIN and CAP_NET_ADMIN)";
            return;
        }
        ip_ = find_program("ip");
        if (ip_.empty()) {
            skip = "the ip program (iproute2) is not installed";
            return;
        }
        auto made = run({"netns", "add", a});
        if (!made.empty()) {
            skip = "cannot make a network namespace: " + made;
            return;
        }
        // Set only once the namespace exists. The constructor returns early with a reason in skip
        // instead of throwing, so the destructor still runs and removes just what was made.
        made_a_ = true;
        if (auto e = run({"netns", "add", b}); !e.empty()) {
            skip = "cannot make a network namespace: " + e;
            return;
        }
        made_b_ = true;
        std::vector<std::vector<std::string>> steps = {
            {"link", "add", a, "netns", a, "type", "veth", "peer", "name", b, "netns", b},
            {"-n", a, "addr", "add", address_a + "/24", "dev", a},
            {"-n", b, "addr", "add", address_b + "/24", "dev", b},
        };
        for (const auto& [ns, dev] : {std::pair{a, a}, std::pair{b, b}}) {
            steps.push_back({"-n", ns, "link", "set", "lo", "up"});
            steps.push_back({"-n", ns, "link", "set", dev, "up", "multicast", "on"});
            steps.push_back({"-n", ns, "route", "add", "224.0.0.0/4", "dev", dev});
        }
        for (const auto& s : steps) {
            if (auto e = run(s); !e.empty()) {
                skip = "cannot set up the veth pair: " + e;
                return;
            }
        }
    }

    ~NamespacePair() {
        // Deleting a namespace also removes the veth end inside it, and with one end the whole
        // pair goes, so the link needs no step of its own.
        if (made_a_) run({"netns", "del", a});
        if (made_b_) run({"netns", "del", b});
    }

    static inline const std::string address_a = "10.213.7.1";
    static inline const std::string address_b = "10.213.7.2";

private:
    // Answers an empty string on success and the reason otherwise. The program path is inserted in
    // front, so args[1] in the message is the first argument the caller gave.
    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), ip_);
        auto r = brevane::process::run(args);
        if (!r) return r.error();
        if (!r->success()) return "ip " + args[1] + " failed: " + r->err;
        return {};
    }

    std::string ip_;
    bool made_a_ = false, made_b_ = false;
};

Child::Spec role(const std::string& name, const std::string& netns, const PrivateBus& bus, const fs::path& log,
                 std::vector<std::string> env) {
    env.push_back("BREVANE_DISCOVERY_ROLE=" + name);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
    // Stdin and stdout are piped, since the roles are driven and read line by line; stderr goes to
    // the shared log. An empty netns leaves the child in this process's own network.
    return Child::Spec{{self_exe()}, std::move(env), netns, false, log, true};
}

Child::Spec publisher(const std::string& netns, const PrivateBus& bus, const fs::path& log, const std::string& name,
                      const std::string& office, const std::string& fp) {
    return role("publish", netns, bus, log,
                {"BREVANE_DISCOVERY_NAME=" + name, "BREVANE_DISCOVERY_PORT=7374", "BREVANE_DISCOVERY_OFFICE=" + office,
                 "BREVANE_DISCOVERY_SRV=" + name, "BREVANE_DISCOVERY_FP=" + fp});
}

// Selects by fingerprint because a responder may rename an instance whose name is taken. An error
// line gives an empty list just as a browse without a match does, so a caller looking for absence
// must check for "ok" itself.
std::vector<json::Value> hosts_with(const std::string& line, const std::string& fp) {
    std::vector<json::Value> out;
    if (!line.starts_with("ok\t")) return out;
    auto v = json::parse(line.substr(3));
    if (!v) return out;
    for (const auto& h : v->as_array())
        if (h.find("fingerprint")->as_string() == fp) out.push_back(h);
    return out;
}

// Runs a browse role to its end and answers its one line.
std::string run_browse(const std::string& kind, const std::string& netns, const PrivateBus& bus, const fs::path& log,
                       int limit_ms) {
    Child c(role(kind, netns, bus, log, {"BREVANE_DISCOVERY_LIMIT_MS=" + std::to_string(limit_ms)}));
    auto line = c.read_line(std::chrono::seconds(30));
    // Gives the role time to end by itself after its answer; if it does not, the destructor of c
    // stops it.
    c.wait_for(std::chrono::seconds(10));
    return line.value_or("error\tno answer from the browser");
}

std::string raw_text(const json::Value& v) { return json::write_compact(v); }

std::optional<json::Value> find_host(const std::string& line, const std::string& instance) {
    if (!line.starts_with("ok\t")) return std::nullopt;
    auto v = json::parse(line.substr(3));
    if (!v) return std::nullopt;
    for (const auto& h : v->as_array())
        if (h.find("instance")->as_string() == instance) return h;
    return std::nullopt;
}

TEST(DiscoveryResponder, WithoutADaemonPublishAndBrowseFailAtOnce) {
    auto dir = brevane::files::TempDir::create("discovery");
    ASSERT_TRUE(dir);
    // A bus that is not there, and a bus on which no responder runs.
    PrivateBus missing;
    // This socket is only named and no bus is started on it, so connecting fails. The other bus
    // accepts connections but has no avahi-daemon on it, so the two cover different ways to fail.
    missing.socket = dir->path() / "nobody.bus";
    PrivateBus empty;
    auto started = empty.start(dir->path(), "empty", "");
    ASSERT_EQ(started, "");
    for (const PrivateBus* bus : {&missing, &empty}) {
        Child pub(role("publish", "", *bus, dir->path() / "roles.log",
                       {"BREVANE_DISCOVERY_NAME=Ann's PC", "BREVANE_DISCOVERY_PORT=7374", "BREVANE_DISCOVERY_OFFICE=O",
                        "BREVANE_DISCOVERY_SRV=S", "BREVANE_DISCOVERY_FP=F"}));
        auto line = pub.read_line(std::chrono::seconds(30));
        ASSERT_TRUE(line) << bus->address();
        EXPECT_TRUE(line->starts_with("error\tcould not start mDNS: ")) << *line;
        EXPECT_GT(line->size(), std::string("error\tcould not start mDNS: ").size()) << "the responder's reason";

        // The browse limit of 60 seconds is longer than the 30 seconds run_browse waits for a
        // line. A browse that sat out its limit would come back as "no answer", so passing shows
        // that it failed early.
        auto browsed = run_browse("browse", "", *bus, dir->path() / "roles.log", 60000);
        EXPECT_TRUE(browsed.starts_with("error\tcould not start mDNS: ")) << browsed;
    }
    EXPECT_NE(run_browse("browse", "", empty, dir->path() / "roles.log", 100).find("Daemon not running"),
              std::string::npos);
}

TEST(DiscoveryResponder, AdvertisedInOneNamespaceFoundInTheOther) {
    NamespacePair nets;
    if (!nets.skip.empty()) GTEST_SKIP() << nets.skip;
    auto dir = brevane::files::TempDir::create("discovery");
    ASSERT_TRUE(dir);
    Responder host, desk;
    // Each responder gets its own namespace and bus, so the two can meet only over the veth pair.
    // The namespace name is passed twice because the interface inside it has the same name.
    for (auto [responder, name, ns] : {std::tuple{&host, "brvhost", nets.a}, std::tuple{&desk, "brvdesk", nets.b}}) {
        auto started = responder->start(dir->path(), name, ns, ns);
        if (started.starts_with(kSkip)) GTEST_SKIP() << started.substr(kSkip.size());
        ASSERT_EQ(started, "");
    }

    const std::string fp(64, 'c');
    fs::path log = dir->path() / "roles.log";

    // An office name too long for its TXT entry is refused by a running responder.
    {
        // The key and equals sign count too: 7 + 300 = 307 bytes.
        Child refused(publisher(nets.a, host.bus, log, "Ann's PC", std::string(300, 'o'), fp));
        auto line = refused.read_line(std::chrono::seconds(30));
        EXPECT_EQ(line.value_or(""),
                  "error\tcould not describe the service: the TXT entry \"office\" is 307 bytes, over the 255 byte limit");
    }

    Child pub(publisher(nets.a, host.bus, log, "Ann's PC", "Front Office", fp));
    auto published = pub.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(published) << read_text(log);
    ASSERT_TRUE(published->starts_with("ok\tAnn-s-PC._brevane._tcp.local.\t")) << *published;

    // The responder probes before it answers: browse until the host shows up.
    std::optional<json::Value> found;
    std::string last;
    for (int attempt = 0; attempt < 15 && !found; ++attempt) {
        last = run_browse("browse", nets.b, desk.bus, log, 1500);
        found = find_host(last, "Ann-s-PC");
    }
    ASSERT_TRUE(found) << last << "\n" << read_text(host.log) << read_text(desk.log);
    EXPECT_EQ(found->find("port")->as_unsigned(), 7374u);
    EXPECT_EQ(found->find("office")->as_string(), "Front Office");
    EXPECT_EQ(found->find("server")->as_string(), "Ann's PC");
    EXPECT_EQ(found->find("fingerprint")->as_string(), fp);
    EXPECT_EQ(found->find("protocol")->as_unsigned(), 1u);
    // The resolved address and the one in "addr" are the same: listed once. The responder
    // also answers with the veth's link-local IPv6 address, which is never dialled.
    std::vector<std::string> addresses;
    for (const auto& a : found->find("addresses")->as_array()) addresses.push_back(a.as_string());
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), NamespacePair::address_a), 1) << raw_text(*found);
    for (const auto& a : addresses) {
        // Apart from the veth address, only link-local IPv6 addresses may turn up, as nothing else
        // is configured on the link.
        if (a == NamespacePair::address_a) continue;
        EXPECT_TRUE(ip(a).is_link_local_v6()) << a;
    }
    const json::Value& nearby = *found->find("nearby");
    // The nearby form leaves the link-local addresses out, so the veth address with the port is
    // its single entry.
    EXPECT_EQ(nearby.find("address")->as_string(), NamespacePair::address_a + ":7374");
    EXPECT_EQ(json::write_compact(*nearby.find("addresses")), "[\"" + NamespacePair::address_a + ":7374\"]");

    // The TXT record as it crossed the link. The publisher's namespace has no default
    // route, so its LAN address came from the multicast route.
    auto raw = run_browse("browse-raw", nets.b, desk.bus, log, 1500);
    ASSERT_TRUE(raw.starts_with("ok\t")) << raw;
    auto services = json::parse(raw.substr(3));
    ASSERT_TRUE(services);
    ASSERT_FALSE(services->as_array().empty()) << raw;
    const auto& service = services->as_array().front();
    EXPECT_EQ(service.find("full_name")->as_string(), "Ann-s-PC._brevane._tcp.local.");
    std::vector<std::string> txt;
    for (const auto& e : service.find("txt")->as_array()) txt.push_back(e.as_string());
    // Sorted so that the comparison does not depend on the order in which the responder delivers
    // the entries.
    std::sort(txt.begin(), txt.end());
    EXPECT_EQ(txt, (std::vector<std::string>{"addr=" + NamespacePair::address_a, "fp=" + fp, "office=Front Office",
                                             "proto=1", "srv=Ann's PC"}));

    // A second computer of the same name on the link advertises under another instance.
    const std::string other_fp(64, 'd');
    {
        Child twin(publisher(nets.b, desk.bus, log, "Ann's PC", "Back Office", other_fp));
        auto line = twin.read_line(std::chrono::seconds(30));
        ASSERT_TRUE(line && line->starts_with("ok\t")) << line.value_or(read_text(log));
        std::vector<json::Value> mine, theirs;
        // Both hosts must show up in the same browse, because their instance names are compared
        // with each other; results are replaced on each round and not added up.
        for (int attempt = 0; attempt < 15 && (mine.empty() || theirs.empty()); ++attempt) {
            last = run_browse("browse", nets.b, desk.bus, log, 1500);
            mine = hosts_with(last, fp);
            theirs = hosts_with(last, other_fp);
        }
        ASSERT_EQ(mine.size(), 1u) << last;
        ASSERT_EQ(theirs.size(), 1u) << last;
        // Which of the two the responders rename is theirs to settle.
        std::string a = mine[0].find("instance")->as_string(), b = theirs[0].find("instance")->as_string();
        EXPECT_NE(a, b) << last;
        // One of the two keeps the plain name, and the other gets a name that still begins with
        // it.
        EXPECT_TRUE(a == "Ann-s-PC" || b == "Ann-s-PC") << last;
        EXPECT_TRUE(a.starts_with("Ann-s-PC") && b.starts_with("Ann-s-PC")) << last;
        EXPECT_EQ(theirs[0].find("office")->as_string(), "Back Office");
    }

    // Dropping the advertisement withdraws it: the responder says goodbye and later
    // browses stop listing the host.
    pub.close_stdin();
    auto withdrawn = pub.read_line(std::chrono::seconds(30));
    ASSERT_EQ(withdrawn.value_or(""), "withdrawn");
    bool gone = false;
    for (int attempt = 0; attempt < 15 && !gone; ++attempt) {
        last = run_browse("browse", nets.b, desk.bus, log, 1000);
        // The "ok" is required because a failed browse lists no hosts either and would pass for a
        // withdrawal.
        gone = last.starts_with("ok\t") && hosts_with(last, fp).empty();
    }
    EXPECT_TRUE(gone) << last;
}


TEST(DiscoveryResponder, AResponderStoppingAfterPublishingShowsAsAFault) {
    NamespacePair nets;
    if (!nets.skip.empty()) GTEST_SKIP() << nets.skip;
    auto dir = brevane::files::TempDir::create("discovery");
    ASSERT_TRUE(dir);
    Responder host;
    auto started = host.start(dir->path(), "brvhost", nets.a, nets.a);
    if (started.starts_with(kSkip)) GTEST_SKIP() << started.substr(kSkip.size());
    ASSERT_EQ(started, "");
    const fs::path log = dir->path() / "roles.log";
    Child pub(publisher(nets.a, host.bus, log, "Ann's PC", "Front Office", std::string(64, 'c')));
    auto published = pub.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(published && published->starts_with("ok\t")) << read_text(log);
    // Sends one question and waits for its one answer, so questions and answers stay in step.
    auto ask = [&] {
        pub.write_line("fault?");
        return pub.read_line(std::chrono::seconds(30)).value_or("no answer");
    };
    EXPECT_EQ(ask(), "fault\tnone");

    // Only avahi-daemon is stopped; its bus keeps running, so the publisher loses the service and
    // not its connection.
    host.daemon->stop();
    std::string answer;
    // The publisher may notice the loss a little later, so it is asked up to 100 times with 100 ms
    // between, about ten seconds. Any answer other than "none" ends the loop, "no answer"
    // included, and the check below then tells them apart.
    for (int attempt = 0; attempt < 100; ++attempt) {
        answer = ask();
        if (answer != "fault\tnone") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answer.starts_with("fault\tprotocol: could not publish the service: ")) << answer;
}

}  // namespace
