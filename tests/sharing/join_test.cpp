// Two desktops in this process over TLS on loopback, with the real share server:
// hosting, the pairing window, pairing, joining (stored address, then browsing) and
// the news pump's events.
#include "share/client/paired.hpp"
#include "tests/sharing/support.hpp"

namespace brevane::sharing::testing {
namespace {

namespace discovery = share::discovery;

// Plays a hosting desktop and a joining one against each other in one process, over real sockets
// on loopback. The Office fixture starts the host, names the office and adds ann; a test then
// opens a pairing window, hands its code to the desk and signs in, in that order, since signing in
// needs a stored pairing. Only browsing is faked: FakeNetwork answers with a list filled by the
// test and counts how often it was asked, which shows whether the stored address was enough. Some
// tests build further desktops, or replace the desk on its own folder, to begin from another
// state.
struct FakeNetwork {
    // Guards hosts and browses. A test that fills hosts while a Desktop already has the callback
    // must hold it too.
    std::mutex mutex;
    std::vector<discovery::DiscoveredHost> hosts;
    int browses = 0;
    Browse browse() {
        // The closure keeps a pointer to this object, so the FakeNetwork has to stay in place and
        // outlive the Desktop that browses through it. The time limit is ignored and the answer
        // comes at once.
        return [this](std::chrono::milliseconds) -> std::expected<std::vector<discovery::DiscoveredHost>, share::NetError> {
            std::lock_guard lock(mutex);
            ++browses;
            return hosts;
        };
    }
    int count() {
        std::lock_guard lock(mutex);
        return browses;
    }
};

// Builds what browsing would report for a host at 127.0.0.1. Tests vary the port and the
// fingerprint: a fingerprint other than the real host's stands for some other computer.
discovery::DiscoveredHost loopback_host(std::uint16_t port, std::string fingerprint) {
    discovery::DiscoveredHost h;
    h.instance = "host";
    h.addresses = {discovery::IpAddress::v4_from({127, 0, 0, 1})};
    h.port = port;
    h.office = "Office";
    h.server = "srv";
    h.fingerprint = std::move(fingerprint);
    h.protocol = 1;
    return h;
}

// Gives each test a host that is already running with one editor, and a desk that is not yet
// paired with it.
class Office : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is settled before the host starts, so address() can name it without asking the
        // host.
        port = free_port();
        Options o = test_options();
        o.port = port;
        host.emplace(host_dir.path(), o);
        Options d = test_options();
        d.browse = network.browse();
        desk.emplace(desk_dir.path(), d);
        const auto s = host->ok("share_start");
        ASSERT_TRUE(s.find("hosting")->find("on")->as_bool());
        // share_connect names a host by fingerprint and not by address, so sign_in needs this
        // value.
        fingerprint = s.find("hosting")->find("fingerprint")->as_string();
        host->ok("share_set_office_name", json::object({{"name", "Front Desk"}}));
        host->ok("share_add_person", json::object({{"login", "ann"},
                                                   {"displayName", "Ann"},
                                                   {"role", "editor"},
                                                   {"password", "password1"}}));
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // Returns the code of a newly opened window. A successful pairing closes the window, so a test
    // that pairs again has to call this again.
    std::string open_window() {
        auto s = host->ok("share_begin_pairing");
        return s.find("hosting")->find("pairing")->find("code")->as_string();
    }
    // Returns the entry the desk has stored for the host. sign_in depends on that entry, because
    // it passes only the fingerprint and leaves the address to the desk.
    json::Value pair(const std::string& code) {
        return desk->ok("share_pair_address", json::object({{"address", address()}, {"code", code}}));
    }
    json::Value sign_in(const std::string& password = "password1") {
        return desk->ok("share_connect",
                        json::object({{"fingerprint", fingerprint}, {"login", "ann"}, {"password", password}}));
    }

    // Members are destroyed in reverse order, so the folders and the network stand before the two
    // desktops: these must go first, while what they use still exists.
    files::TempDir host_dir = files::TempDir::create("host").value();
    files::TempDir desk_dir = files::TempDir::create("desk").value();
    FakeNetwork network;
    std::uint16_t port = 0;
    std::string fingerprint;
    // Optional, because the desktops can only be built in SetUp, once their options are known, and
    // because a test may replace the desk midway.
    std::optional<Desktop> host;
    std::optional<Desktop> desk;
};

TEST_F(Office, PairByAddressSignInAndWorkThroughTheHost) {
    const std::string code = open_window();
    const auto window = host->ok("share_status").find("hosting")->find("pairing");
    // A lower bound and not an exact value, as the time left already runs while the status is
    // fetched.
    EXPECT_GE(window->find("seconds_left")->as_unsigned(), 299u);

    // Typed in lower case without its dash, the code still pairs.
    std::string typed;
    for (char ch : code)
        if (ch != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A code such as ABCD-EFGH is sent here as abcdefgh, so the host has to compare codes without
    // regard to case or dash.
    const auto known = pair(typed);
    EXPECT_EQ(known, json::object({{"office", "Front Desk"},
                                   {"server", computer_name()},
                                   {"fingerprint", fingerprint},
                                   {"address", address()}}));
    EXPECT_EQ(desk->ok("share_status").find("known_hosts")->as_array(), json::Array{known});
    // The window closed with the pairing, and the host lists the new computer.
    const auto hs = host->ok("share_status");
    EXPECT_TRUE(hs.find("hosting")->find("pairing")->is_null());
    EXPECT_EQ(hs.find("office")->find("devices")->as_array().size(), 1u);

    const auto session = sign_in();
    EXPECT_EQ(session, json::object({{"office", "Front Desk"},
                                     {"server", computer_name()},
                                     {"fingerprint", fingerprint},
                                     {"signed_in_as", "Ann"},
                                     {"role", "editor"},
                                     {"address", address()}}));
    // No browsing took place: the address stored while pairing was enough to reach the host.
    EXPECT_EQ(network.count(), 0);
    EXPECT_EQ(*desk->ok("share_status").find("session"), session);
    EXPECT_EQ(host->ok("share_status").find("hosting")->find("connected")->as_array().size(), 1u);

    // Commands now run on the host, as Ann.
    const auto who = desk->ok("share_execute", command("whoami"));
    EXPECT_EQ(who.find("args")->find("display_name")->as_string(), "Ann");
    // Run against the desk's own office, the same command would answer true, so this tells the two
    // routes apart.
    EXPECT_FALSE(who.find("args")->find("is_host")->as_bool());
    // A rename on the host shows in the session with the next whoami.
    const auto ann = host->ok("share_status").find("office")->find("people")->as_array()[0].find("id")->as_unsigned();
    host->ok("share_update_person", json::object({{"id", ann}, {"change", json::object({{"display_name", "Ann B"}})}}));
    desk->ok("share_execute", command("whoami"));
    EXPECT_EQ(desk->ok("share_status").find("session")->find("signed_in_as")->as_string(), "Ann B");

    // Hosting and joining exclude each other.
    EXPECT_EQ(desk->refused_key("share_start"), "share.err.connectedElsewhere");
    // This host has never paired with itself, yet the refusal is hostingHere and not notPaired:
    // whether it is hosting is checked before the list of known hosts.
    EXPECT_EQ(host->refused_key("share_connect", json::object({{"fingerprint", fingerprint},
                                                                {"login", "ann"},
                                                                {"password", "password1"}})),
              "share.err.hostingHere");
    // Pairing is allowed whatever this desktop does.
    EXPECT_EQ(desk->refused_key("share_pair_address", json::object({{"address", address()}, {"code", "AAAA-AAAA"}})),
              "share.pair.notPairing");
}

TEST_F(Office, PairingRefusals) {
    // No window has been opened yet, so the answer is notPairing; a wrong code is reported as
    // incorrect only while a window is open.
    EXPECT_EQ(desk->refused_key("share_pair_address", json::object({{"address", address()}, {"code", "ABCD-EFGH"}})),
              "share.pair.notPairing");
    const std::string code = open_window();
    auto [good, v] = desk->call("share_pair_address", json::object({{"address", address()}, {"code", "2222-2222"}}));
    ASSERT_FALSE(good);
    EXPECT_EQ(v.find("key")->as_string(), "share.pair.incorrect");
    EXPECT_EQ(*v.find("params"), json::object({{"count", 2}}));
    // Beginning again draws a new code; the old one no longer pairs.
    const std::string second = open_window();
    EXPECT_NE(second, code);
    EXPECT_EQ(desk->refused_key("share_pair_address", json::object({{"address", address()}, {"code", code}})),
              "share.pair.incorrect");
    host->ok("share_cancel_pairing");
    EXPECT_TRUE(host->ok("share_status").find("hosting")->find("pairing")->is_null());
    // This code was valid until the cancel. The refusal is now the same as before any window was
    // opened, and no longer speaks of a wrong code.
    EXPECT_EQ(desk->refused_key("share_pair_address", json::object({{"address", address()}, {"code", second}})),
              "share.pair.notPairing");
    // A port above 65535, nothing but spaces, and a stray letter after the port: each is refused
    // as an address.
    for (const char* bad : {"127.0.0.1:99999", "  ", "[fe80::1]:7374x"})
        EXPECT_EQ(desk->refused_key("share_pair_address", json::object({{"address", bad}, {"code", second}})),
                  "share.err.noAddress")
            << bad;
    // A nearby host whose addresses do not read, dialled at its address instead.
    open_window();
    const auto nearby = json::object({{"instance", "x"},
                                      {"office", ""},
                                      {"server", ""},
                                      {"address", address()},
                                      {"addresses", json::Array{"nonsense"}},
                                      {"fingerprint", ""},
                                      {"protocol", 1}});
    // Only a host with an open window answers incorrect, so the desk did reach it through address
    // after addresses gave it nothing to dial.
    EXPECT_EQ(desk->refused_key("share_pair", json::object({{"host", nearby}, {"code", "2222-2222"}})),
              "share.pair.incorrect");
    // A refused pairing leaves no entry behind, not even where the host was reached.
    EXPECT_EQ(desk->ok("share_status").find("known_hosts")->as_array().size(), 0u);
    // A host argument that is no NearbyHost never reaches the controller.
    EXPECT_TRUE(desk->call("share_pair", json::object({{"host", json::object({{"instance", "x"}})}, {"code", "x"}}))
                    .second.is_string());
}

TEST_F(Office, JoiningRefusalsAtTheStoredAddressDoNotBrowse) {
    pair(open_window());
    EXPECT_EQ(desk->refused_key("share_connect", json::object({{"fingerprint", "ff"},
                                                                {"login", "ann"},
                                                                {"password", "password1"}})),
              "share.err.notPaired");
    // A wrong password is an answer from the host, not a failure to reach it. It therefore ends
    // the attempt, and the desk does not go looking for the host elsewhere.
    EXPECT_EQ(desk->refused_key("share_connect", json::object({{"fingerprint", fingerprint},
                                                                {"login", "ann"},
                                                                {"password", "wrong password"}})),
              "share.signIn.wrongPassword");
    EXPECT_EQ(network.count(), 0);
    EXPECT_TRUE(desk->ok("share_status").find("session")->is_null());
}

TEST_F(Office, JoiningFallsBackToBrowsingWhenTheStoredAddressFails) {
    pair(open_window());
    // The desk's own pairing file serves as the pattern. It holds what the host needs to recognise
    // the desk, so a desktop in another folder can sign in with a copy of it.
    const auto good = files::read_all(desk_dir.path() / "share" / "paired.json").value();
    struct Case {
        const char* name;
        json::Value stored;
    };
    const Case cases[] = {
        {"nobody listens there", json::Value("127.0.0.1:" + std::to_string(free_port()))},
        {"not an address", json::Value("front-desk")},
        {"none stored", json::Value()},
    };
    for (const auto& c : cases) {
        // A fresh desktop with the same pairing, stored at another address.
        auto list = share::client::read_paired_hosts(good).value();
        // A null value stands for no address. The other branch names the optional type because
        // nullopt and a plain string have no common type for the conditional.
        list[0].address = c.stored.is_null() ? std::nullopt : std::optional<std::string>(c.stored.as_string());
        // A stale name, put in so that the last check of the round can show that joining rewrites
        // it.
        list[0].office = "Old name";
        auto dir = files::TempDir::create("desk2").value();
        std::filesystem::create_directories(dir.path() / "share");
        ASSERT_TRUE(files::write_atomic(dir.path() / "share" / "paired.json", share::client::write_paired_hosts(list)));
        // Made anew in each round, so the count starts at 0, and declared before the desktop that
        // uses it, so that it is destroyed after it.
        FakeNetwork net;
        Options o = test_options();
        o.browse = net.browse();
        Desktop other(dir.path(), o);

        // The network still lists nobody: the desk gives up on the stored address, browses once
        // and finds no host.
        EXPECT_EQ(other.refused_key("share_connect", json::object({{"fingerprint", fingerprint},
                                                                    {"login", "ann"},
                                                                    {"password", "password1"}})),
                  "share.err.hostNotFound")
            << c.name;
        EXPECT_EQ(net.count(), 1) << c.name;
        {
            std::lock_guard lock(net.mutex);
            // The stranger stands first in the list, so the desk has to choose by fingerprint;
            // taking the first host found would fail.
            net.hosts = {loopback_host(free_port(), "another"), loopback_host(port, fingerprint)};
        }
        const auto session = other.ok("share_connect", json::object({{"fingerprint", fingerprint},
                                                                     {"login", "ann"},
                                                                     {"password", "password1"}}));
        EXPECT_EQ(session.find("address")->as_string(), address()) << c.name;
        // The stored entry now holds the address that answered and the current office name.
        auto stored = share::client::read_paired_hosts(files::read_all(dir.path() / "share" / "paired.json").value());
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ((*stored)[0].address, address()) << c.name;
        EXPECT_EQ((*stored)[0].office, "Front Desk") << c.name;
        other.ok("share_disconnect");
    }
}

TEST_F(Office, NewsFromTheHostAndTheLostLink) {
    pair(open_window());
    sign_in();
    // The wait below looks only at events from this position on, so news from pairing or signing
    // in cannot pass for the rename's.
    const std::size_t mark = desk->events.size();
    // A change on the host reaches the joined desk through the host's nudge.
    host->ok("share_set_office_name", json::object({{"name", "Renamed"}}));
    const auto news = desk->events.wait_for("share-news", 5000ms, mark);
    ASSERT_TRUE(news);
    // The counter is read after the event has arrived and may have moved on by then. With the
    // counter at 101, an event that carried 100 still passes.
    EXPECT_GE(news->payload.as_unsigned(), host->sharing().engine().value()->news()->load() - 1);

    // Leaving: no share-lost.
    desk->ok("share_disconnect");
    host->ok("share_set_office_name", json::object({{"name", "Again"}}));
    // An event that must not come cannot be waited for, so a stray one is given time to arrive
    // before the count.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(desk->events.count("share-lost"), 0u);
    EXPECT_TRUE(desk->ok("share_status").find("session")->is_null());

    // The host stops: exactly one share-lost, and the desk is no longer joined.
    sign_in();
    host->ok("share_stop");
    ASSERT_TRUE(desk->events.wait_for("share-lost", 5000ms));
    // The wait above returns at the first share-lost. This pause lets a second one show up,
    // without which a count of 1 would prove little.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(desk->events.count("share-lost"), 1u);
    EXPECT_TRUE(desk->ok("share_status").find("session")->is_null());
    // Without a desk, commands run against this desktop's own office again.
    EXPECT_TRUE(desk->ok("share_execute", command("whoami")).find("args")->find("is_host")->as_bool());
}

// Revoked or removed while connected: the desk's session ends there, and its window hears why.
TEST_F(Office, ARevokedDeskOrARemovedPersonIsToldAndSignedOut) {
    // Takes the last entry of the named list, which must not be empty. The status is a temporary,
    // so only the number leaves the lambda, never a reference into the JSON.
    auto id_of = [&](const char* list) {
        return host->ok("share_status").find("office")->find(list)->as_array().back().find("id")->as_unsigned();
    };
    // Checks the end of a session from the desk's side. The event count covers the whole test, so
    // lost_before carries the number from earlier rounds: 0 for the revoked device, 1 for the
    // removed person, whose round therefore ends at 2.
    auto ends = [&](const std::string& key, const std::string& reason, std::size_t lost_before) {
        const std::size_t mark = desk->events.size();
        // Whatever the desk asks next is refused, and the refusal ends the session.
        EXPECT_EQ(desk->refused_key("share_execute", command("whoami")), key);
        const auto lost = desk->events.wait_for("share-lost", 5000ms, mark);
        ASSERT_TRUE(lost) << reason;
        EXPECT_EQ(lost->payload, json::object({{"reason", reason}}));
        EXPECT_TRUE(desk->ok("share_status").find("session")->is_null());
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(desk->events.count("share-lost"), lost_before + 1) << "told once";
        // Commands run against the desk's own office again.
        EXPECT_TRUE(desk->ok("share_execute", command("whoami")).find("args")->find("is_host")->as_bool());
    };
    pair(open_window());
    sign_in();
    host->ok("share_revoke_device", json::object({{"id", id_of("devices")}}));
    ends("share.denied.deviceRevoked", "revoked", 0);

    // Being revoked does not bar the computer for good: with a new window and code it pairs and
    // signs in again.
    pair(open_window());
    sign_in();
    // This time the device stays paired and only the account goes, hence the other key and the
    // other reason.
    host->ok("share_remove_person", json::object({{"id", id_of("people")}}));
    ends("share.denied.accountGone", "removed", 1);
}

TEST_F(Office, StartTwiceStopAndStartAgain) {
    // SetUp has already started the host, so this is the second start: it answers with the status
    // of the running host and is not refused.
    const auto first = host->ok("share_start");
    EXPECT_EQ(first.find("hosting")->find("fingerprint")->as_string(), fingerprint);
    // Opened only to be left open: stopping has to close it, which the empty pairing after the
    // next start confirms.
    open_window();
    host->ok("share_stop");
    EXPECT_FALSE(host->ok("share_status").find("hosting")->find("on")->as_bool());
    const auto again = host->ok("share_start");
    EXPECT_TRUE(again.find("hosting")->find("pairing")->is_null());
    // Same identity, same office book.
    EXPECT_EQ(again.find("hosting")->find("fingerprint")->as_string(), fingerprint);
    EXPECT_EQ(again.find("office")->find("name")->as_string(), "Front Desk");
}


TEST(NearbyHosts, LeaveOutThisComputerWhileItHosts) {
    auto dir = files::TempDir::create("nearby").value();
    FakeNetwork network;
    Options o = test_options();
    o.port = free_port();
    o.browse = network.browse();
    Desktop d(dir.path(), o);
    const std::string own = d.ok("share_start").find("hosting")->find("fingerprint")->as_string();
    auto lonely = loopback_host(7374, "other");
    lonely.instance = "B-host";
    // fe80::1 is link-local and cannot be dialled without naming an interface, so it is missing
    // from the expected addresses. fd00::7 stays, in brackets to part it from the port.
    lonely.addresses.push_back(*discovery::IpAddress::parse("fe80::1"));
    lonely.addresses.push_back(*discovery::IpAddress::parse("fd00::7"));
    // Looks just as this desktop would when seen from the network, with its own port and
    // fingerprint.
    auto mine = loopback_host(o.port, own);
    mine.instance = "A-host";
    {
        std::lock_guard lock(network.mutex);
        network.hosts = {mine, lonely};
    }
    const auto hosting = d.ok("share_nearby").as_array();
    ASSERT_EQ(hosting.size(), 1u);
    EXPECT_EQ(hosting[0], json::object({{"instance", "B-host"},
                                        {"office", "Office"},
                                        {"server", "srv"},
                                        {"address", "127.0.0.1:7374"},
                                        {"addresses", json::Array{"127.0.0.1:7374", "[fd00::7]:7374"}},
                                        {"fingerprint", "other"},
                                        {"protocol", 1}}));
    d.ok("share_stop");
    // The same two hosts are still on the network. With hosting stopped, the entry with this
    // desktop's fingerprint is no longer left out.
    EXPECT_EQ(d.ok("share_nearby").as_array().size(), 2u);
}


TEST_F(Office, HostingAndJoiningAtTheSameMomentCannotBothGoAhead) {
    pair(open_window());
    // Hosting asked for while a join is decided and still dialling: refused, the join goes on.
    std::optional<std::pair<bool, json::Value>> hosting;
    Options o = test_options();
    o.browse = network.browse();
    // The hook makes the second call itself and waits for its answer, so share_start has to refuse
    // without waiting for the join to end. desk is captured by reference and means the desktop
    // emplaced below, not the one that is reset.
    o.on_joining = [&] {
        if (!hosting) hosting = desk->call("share_start");
    };
    desk.reset();
    // The same folder still holds the pairing, so the new desktop can sign in without pairing
    // again.
    desk.emplace(desk_dir.path(), o);
    sign_in();
    ASSERT_TRUE(hosting);
    EXPECT_FALSE(hosting->first) << json::write_compact(hosting->second);
    EXPECT_EQ(hosting->second.find("key")->as_string(), "share.err.connectedElsewhere");
    auto s = desk->ok("share_status");
    EXPECT_FALSE(s.find("hosting")->find("on")->as_bool());
    EXPECT_FALSE(s.find("session")->is_null());
    desk->ok("share_disconnect");

    // A join asked for while hosting is decided and still starting: refused once it has.
    std::thread joiner;
    std::optional<std::string> joined;
    Options p = test_options();
    p.browse = network.browse();
    // The join gets a thread of its own because it is answered only once the start has finished;
    // waiting for it inside the hook would hold up that very start.
    p.on_starting = [&] {
        // Assigning to a thread that is still joinable ends the process, so a further run of the
        // hook must do nothing.
        if (joiner.joinable()) return;
        joiner = std::thread([&] {
            joined = desk->refused_key("share_connect", json::object({{"fingerprint", fingerprint},
                                                                     {"login", "ann"},
                                                                     {"password", "password1"}}));
        });
    };
    desk.reset();
    desk.emplace(desk_dir.path(), p);
    EXPECT_TRUE(desk->ok("share_start").find("hosting")->find("on")->as_bool());
    // Confirms that the hook ran, since joining a thread that was never started throws. joined is
    // written on that thread and may be read only after the join.
    ASSERT_TRUE(joiner.joinable());
    joiner.join();
    EXPECT_EQ(joined.value_or(""), "share.err.hostingHere");
    EXPECT_TRUE(desk->ok("share_status").find("session")->is_null());
}

}  // namespace
}  // namespace brevane::sharing::testing
