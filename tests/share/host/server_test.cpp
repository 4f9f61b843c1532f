/*
 * Runs a host on loopback and checks how it binds, stops, pairs, lists who is connected, pushes
 * news and releases check-outs. The usual path is start(), then people and computers added
 * straight through the engine, then Desk objects that connect over TLS and leave by being
 * destroyed. The host notices a leave on its own threads, so the tests poll for the effect with an
 * upper bound before they assert. Pairing times follow the manual clock instead. Check-outs and
 * the seat table are read under their mutexes, since connection threads change them.
 */
#include <sys/socket.h>

#include <cerrno>

#include "server_support.hpp"
#include "tests/support/seccomp.hpp"

namespace hosttest {
namespace {

// Returns -1 when the port is taken, which the callers treat as an answer and not as a broken
// test.
int bound_listener(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed over old connections still in TIME_WAIT; on Linux a socket that is
    // listening still blocks it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HostTest, TakenPortFailsWithTheIoErrorAndPortZeroWorks) {
    // Something else holds 7374 (this test, when nothing else does).
    const int holder = bound_listener(srv::kDefaultPort);
    // Whether the holder is this test or another process, the port is taken by now, so this bind
    // has to fail.
    auto taken = srv::Server::bind("0.0.0.0", srv::kDefaultPort, eng, "hostbox");
    ASSERT_FALSE(taken);
    const auto* io = std::get_if<NetError::Io>(&taken.error().error);
    ASSERT_NE(io, nullptr) << taken.error().text();
    EXPECT_EQ(io->error.code, std::errc::address_in_use);
    if (holder >= 0) ::close(holder);

    // Port 0 asks for any free port, and port() must then report the number the kernel gave, not
    // the 0 passed in.
    auto any = srv::Server::bind("0.0.0.0", 0, eng, "hostbox");
    ASSERT_TRUE(any) << any.error().text();
    EXPECT_NE(any->port(), 0);
    EXPECT_EQ(any->host(), "0.0.0.0");
}

TEST_F(HostTest, UnwritableOfficeFailsBeforeAnythingIsBound) {
    // Not even root can create a directory under /proc, so the result does not depend on who runs
    // the test. Creating the engine must still succeed: the failure has to come out of bind.
    auto e = engine::Engine::create("/proc/brevane-no-such-office", "hostbox", engine::Engine::Settings{&clock, kCheap});
    ASSERT_TRUE(e);
    std::shared_ptr<engine::Engine> broken(std::move(*e));
    // Borrows a free port number from the kernel and releases it, so that the same number can be
    // tried again after the failed bind.
    const int probe = bound_listener(0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    ::close(probe);
    auto s = srv::Server::bind("127.0.0.1", port, broken, "hostbox");
    ASSERT_FALSE(s);
    // A listener left behind by the failed bind would make this return -1.
    const int again = bound_listener(port);
    EXPECT_GE(again, 0) << "the port was left bound";
    if (again >= 0) ::close(again);
}

TEST_F(HostTest, ShutdownEndsTheAcceptLoopAndFreesThePort) {
    start();
    const std::uint16_t port = host->port();
    {
        // Lives in its own block, so the desk has hung up before the shutdown is tried.
        Desk d = dial(host->fingerprint());
        EXPECT_EQ(d.hello.protocol, 1u);
        EXPECT_EQ(d.hello.server, "hostbox");
        EXPECT_EQ(d.hello.office, "hostbox");  // no office name yet: the host's own
        EXPECT_FALSE(d.hello.pairing_open);
    }
    EXPECT_TRUE(host->accepting());
    host->shutdown();
    // Already false when shutdown returns, before the accept thread is joined.
    EXPECT_FALSE(host->accepting());
    host->shutdown();  // harmless twice
    host.reset();      // joins the accept thread
    // Nothing listens there any more. (Binding the number again would also fail while a
    // test running beside this one happens to hold it as a client's own port.)
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Saved at once, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    EXPECT_NE(connected, 0) << "the port still listens after the accept loop ended";
    // Refusal is the precise sign that nobody listens; a timeout or another error would not show
    // that.
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST_F(HostTest, StoppedServerRefusesPairingAndGreetings) {
    start();
    auto token = computer("Desk");
    person("ann", "Ann", "password-1");
    ASSERT_FALSE(host->begin_pairing().empty());
    // TLS and the Hello are done by now, so the shutdown meets a connection that is waiting for
    // its greeting.
    Desk waiting = dial(host->fingerprint());  // greeting not sent yet
    host->shutdown();
    EXPECT_EQ(host->pairing_open_for(), std::nullopt);
    EXPECT_TRUE(host->begin_pairing().empty());
    // The greeting under way is cut off, with no answer.
    auto w = waiting.greet(sign_in_greeting(token, "ann", "password-1"));
    // A failed exchange passes here, and so does a welcome of another kind. What must not come is
    // Authenticated, and no seat may appear in the list either.
    EXPECT_FALSE(w && std::holds_alternative<welcome::Authenticated>(w->variant));
    EXPECT_TRUE(host->connected().empty());
}

TEST_F(HostTest, PairingWindowTimesAndReplacement) {
    start();
    EXPECT_EQ(host->pairing_open_for(), std::nullopt);
    host->cancel_pairing();  // nothing open: nothing happens
    const std::string first = host->begin_pairing();
    // Four characters, a hyphen at index 4 and four more make nine.
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[4], '-');
    // A window lasts 300 s. After 299 s there are 1000 ms left, after one more second 0 ms and
    // still open, and one millisecond later it is gone.
    EXPECT_EQ(host->pairing_open_for(), std::chrono::milliseconds(300000));
    clock.advance(299s);
    EXPECT_EQ(host->pairing_open_for(), std::chrono::milliseconds(1000));
    clock.advance(1s);
    EXPECT_EQ(host->pairing_open_for(), std::chrono::milliseconds(0));  // exactly 300 s: still open
    // The Hello must agree with pairing_open_for at the very edge, so a desk is told "open" for
    // exactly as long as the window is.
    EXPECT_TRUE(dial().hello.pairing_open);
    clock.advance(1ms);
    EXPECT_EQ(host->pairing_open_for(), std::nullopt);
    EXPECT_FALSE(dial().hello.pairing_open);

    // A new window replaces the old one: the old code stops working.
    const std::string second = host->begin_pairing();
    Desk d = dial();
    // The proof uses the fingerprint this desk saw and a fresh nonce, so the old code is the only
    // thing wrong with it.
    auto w = d.greet(pair_greeting(first, d.seen, pairing::nonce()));
    ASSERT_NE(refusal(w), nullptr);
    if (first != second) {
        EXPECT_EQ(refusal(w)->said.key(), "share.pair.incorrect");
    }
    host->cancel_pairing();
    EXPECT_EQ(host->pairing_open_for(), std::nullopt);
}

TEST_F(HostTest, ConnectedListsSeatsInByteOrderAndSharesASeat) {
    start();
    // Names chosen to tell byte order from alphabetical order: "Bob" sorts before "alice" and
    // "alice" before "bob", as capitals have the lower byte values.
    person("alice", "alice", "password-a");
    person("bob1", "Bob", "password-b");
    person("bob2", "bob", "password-c");
    const Secret office_pc = computer("Office");
    const Secret laptop = computer("Laptop");
    EXPECT_EQ(srv::to_json(host->connected()).as_array().size(), 0u);

    Desk a = signed_in(office_pc, "alice", "password-a");
    Desk b1 = signed_in(office_pc, "bob1", "password-b");
    Desk b2 = signed_in(office_pc, "bob2", "password-c");
    Desk b2_laptop = signed_in(laptop, "bob2", "password-c");
    std::optional<Desk> b2_again = signed_in(laptop, "bob2", "password-c");  // same seat, two connections
    auto list = host->connected();
    // Five connections but four seats, because a seat is one person on one device. The two people
    // named Bob and bob stay apart, and bob's seats are ordered by device.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].person, "Bob");
    EXPECT_EQ(list[1].person, "alice");
    EXPECT_EQ(list[2].person, "bob");
    EXPECT_EQ(list[2].device, "Laptop");
    EXPECT_EQ(list[3].device, "Office");
    EXPECT_EQ(list[0].address, "127.0.0.1");
    EXPECT_EQ(json::write_compact(list[0].to_json()), R"({"person":"Bob","device":"Office","address":"127.0.0.1"})");
    // An unknown address is written as null; the key is not left out.
    EXPECT_EQ(json::write_compact(srv::ConnectedDesk{"p", "d", std::nullopt}.to_json()),
              R"({"person":"p","device":"d","address":null})");

    // Looks into the seat table itself, as the public list shows seats and not how many
    // connections share one.
    auto connections_of_laptop_bob = [&] {
        std::lock_guard lock(host->shared()->seats_mutex);
        for (const auto& [key, seat] : host->shared()->seats)
            if (seat.person == "bob" && seat.device == "Laptop") return seat.connections;
        // The `u` matters: both returns must have the same type for the lambda's return type to be
        // deduced, so this has to match `connections`.
        return 0u;
    };
    EXPECT_EQ(connections_of_laptop_bob(), 2u);
    b2_again.reset();  // one of the two connections: the seat stays
    // The host learns of the hang-up on its own thread, so this waits up to 300 × 10 ms = 3 s for
    // the count to drop.
    for (int i = 0; i < 300 && connections_of_laptop_bob() == 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(connections_of_laptop_bob(), 1u);
    EXPECT_EQ(host->connected().size(), 4u);
}

// With a read deadline far longer than the desk's own (5 s), anything the desk gets must
// come from the connection being woken, not from the deadline running out.
TEST_F(HostTest, AWaitingConnectionWakesForNewsAndForShutdown) {
    srv::Options options;
    options.request_read_deadline = std::chrono::hours(1);
    start(options);
    person("ann", "Ann", "password-1");
    const Secret laptop = computer("Laptop");
    Desk d = signed_in(laptop, "ann", "password-1");
    // A nudge is a Reply with id 0 whose News carries the newest change number. The read is
    // bounded by the desk's own deadline, so a host that never wakes fails the test instead of
    // hanging it.
    auto next_push = [&]() -> std::uint64_t {
        auto push = read_frame<Reply>(*d.stream);
        EXPECT_TRUE(push) << push.error().text();
        if (!push) throw std::runtime_error("no nudge");
        EXPECT_EQ(push->id, 0u);
        EXPECT_TRUE(push->result);
        return std::get<answer::News>(push->result.value()).news.high;
    };

    office([](office::Office& o) { return o.set_name("First"); });
    // No other change is under way, so the number in the nudge and the one read from the engine
    // must be the same.
    EXPECT_EQ(next_push(), eng->news()->load());

    // Several changes at once: the nudges end on the newest number.
    office([](office::Office& o) { return o.set_name("Second"); });
    office([](office::Office& o) { return o.set_name("Third"); });
    // Read after both changes. They may come as two nudges or as one, so the loop reads until the
    // number is reached and does not count frames.
    const std::uint64_t high = eng->news()->load();
    std::uint64_t seen = 0;
    while (seen < high) seen = next_push();
    EXPECT_EQ(seen, high);

    // Requests are still answered between waits.
    auto who = d.call(cmd::Whoami{});
    ASSERT_TRUE(who && *who) << (who ? who->error().debug() : who.error().text());
    EXPECT_EQ(std::get<answer::Whoami>(**who).actor.display_name, "Ann");

    // After a request the connection waits again, and the next change still wakes it.
    office([](office::Office& o) { return o.set_name("Fourth"); });
    EXPECT_EQ(next_push(), eng->news()->load());

    host->shutdown();
    auto after = read_frame<Reply>(*d.stream);
    ASSERT_FALSE(after) << "the connection went on after shutdown";
    // A timeout would be the desk's own five seconds running out, which would mean the shutdown
    // never woke the connection.
    EXPECT_FALSE(after.error().timed_out()) << "the connection was not ended by shutdown";
    wait_idle();
}

TEST_F(HostTest, OnlyThePersonsLastSeatReleasesTheirCheckOuts) {
    start();
    person("ann", "Ann", "password-1");
    const Secret desk_pc = computer("Desk");
    const Secret laptop = computer("Laptop");
    {
        std::lock_guard lock(eng->mutex());
        fs::create_directories(tmp.path() / "lib");
        ASSERT_TRUE(eng->set_library(tmp.path() / "lib"));
    }
    // The lock is held only inside this lambda. Keeping it through the sign-ins below would block
    // host threads that need the engine.
    const std::string id = [&] {
        std::lock_guard lock(eng->mutex());
        auto r = eng->execute(eng->host_actor(), cmd::AddDocument{"a.pdf", pdf("a")});
        return std::get<answer::Saved>(r.value()).row.id;
    }();
    std::optional<Desk> on_desk = signed_in(desk_pc, "ann", "password-1");
    std::optional<Desk> on_laptop = signed_in(laptop, "ann", "password-1");
    auto out = on_desk->call(cmd::CheckOut{id, 1, "s1"});
    ASSERT_TRUE(out && *out) << (out && !*out ? out->error().debug() : "");
    // Takes the engine's mutex itself, so it must not be called with that lock held.
    auto held = [&] {
        std::lock_guard lock(eng->mutex());
        return eng->checkouts().size();
    };

    on_desk.reset();
    // Without this wait the check below could pass merely because the host had not yet noticed
    // that the desk left.
    for (int i = 0; i < 300 && host->connected().size() == 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host->connected().size(), 1u);
    EXPECT_EQ(held(), 1u) << "released while Ann is still signed in on the laptop";

    on_laptop.reset();
    for (int i = 0; i < 300 && held() == 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(held(), 0u);
    EXPECT_TRUE(host->connected().empty());
}


// Forces a race: Ann's only desk leaves, and while the host is about to release her check-outs she
// signs in again and takes the same document. The host must hold the engine and seat locks from
// the decision to the release, so that the new check-out comes after it and survives.
TEST_F(HostTest, ASignInWhileThePersonIsLeavingKeepsItsCheckOut) {
    std::optional<Desk> again;
    std::thread racer;
    bool engine_free = true, seats_free = true;
    std::string id;
    Secret desk_pc;
    // Atomic because a host thread sets it while the test's thread polls it.
    std::atomic<bool> fired{false};
    // Ann leaves again when the test's desks close, after the test's own state
    // is gone: the flag that turns those calls away outlives the test.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    srv::Options o;
    // Runs on the leaving connection's thread, at the moment Ann is found to have left.
    o.on_person_left = [&, entered](std::int64_t) {
        // Only the first leave runs the rest. Later calls return before touching the captured
        // references, which may be gone by then.
        if (entered->exchange(true)) return;
        // The probe needs its own thread: try_lock on a std::mutex the calling thread already
        // holds is undefined, and the leaving thread is the one expected to hold both.
        std::thread([&] {
            engine_free = eng->mutex().try_lock();
            if (engine_free) eng->mutex().unlock();
            seats_free = host->shared()->seats_mutex.try_lock();
            if (seats_free) host->shared()->seats_mutex.unlock();
        }).join();
        // Ann signs in again and checks the document out while her leases are released.
        racer = std::thread([&] {
            // An exception leaving a thread's function ends the whole process, and signed_in
            // throws when it cannot connect.
            try {
                again.emplace(signed_in(desk_pc, "ann", "password-1"));
                auto out = again->call(cmd::CheckOut{id, 1, "s2"});
                EXPECT_TRUE(out && *out);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the second sign-in failed: " << e.what();
            }
        });
        // Set last, so once the test sees it, `racer` and both lock results are already written.
        fired = true;
    };
    // The racer is joined on every way out of the test, before what it uses goes.
    struct Joined {
        std::thread& t;
        // On the normal path the test has joined already, hence the check. Declared after the
        // locals the racer uses, this is destroyed before them.
        ~Joined() {
            if (t.joinable()) t.join();
        }
    } joined{racer};
    start(o);
    person("ann", "Ann", "password-1");
    desk_pc = computer("Desk");
    {
        std::lock_guard lock(eng->mutex());
        fs::create_directories(tmp.path() / "lib");
        ASSERT_TRUE(eng->set_library(tmp.path() / "lib"));
        auto r = eng->execute(eng->host_actor(), cmd::AddDocument{"a.pdf", pdf("a")});
        id = std::get<answer::Saved>(r.value()).row.id;
    }
    {
        // The closing brace hangs up Ann's only desk, and that is what sets off the callback.
        Desk first = signed_in(desk_pc, "ann", "password-1");
        auto out = first.call(cmd::CheckOut{id, 1, "s1"});
        ASSERT_TRUE(out && *out);
    }
    for (int i = 0; i < 500 && !fired; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fired) << "the leaving was never noted";
    // Has to come before the engine is locked below, or the racer's check-out could wait for a
    // lock held by the thread joining it.
    racer.join();
    EXPECT_FALSE(engine_free) << "check-outs can be made between the decision and the release";
    EXPECT_FALSE(seats_free) << "a seat can be taken between the decision and the release";
    std::lock_guard lock(eng->mutex());
    // "s1" was released and "s2" remains, which makes one. A release that ran after the new
    // sign-in would leave none.
    ASSERT_EQ(eng->checkouts().size(), 1u) << "the new sign-in's check-out was released";
    EXPECT_EQ(host->connected().size(), 1u);
}


TEST_F(HostTest, AnAcceptThreadThatCannotStartLeavesTheServerStopped) {
    auto s = srv::Server::bind("127.0.0.1", 0, eng, "hostbox");
    ASSERT_TRUE(s) << s.error().text();
    // Filled inside the lambda, so spawn is the call that runs under the refusals. glibc falls
    // back from clone3 to clone on ENOSYS, so both must be refused for a thread to fail.
    std::optional<srv::ServerHandle> h;
    // clone3 "not there" and clone out of threads, as when the process has too many.
    brevane::testing::with_refused_calls({{__NR_clone3, ENOSYS}, {__NR_clone, EAGAIN}},
                                         [&] { h.emplace(srv::Server::spawn(std::move(*s))); });
    // The failed start must come back as a stopped handle and not as an exception.
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->accepting());
    EXPECT_TRUE(h->begin_pairing().empty()) << "a server with no accept thread opened a pairing window";
}

}  // namespace
}  // namespace hosttest
