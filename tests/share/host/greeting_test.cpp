/*
 * Drives a running host over real loopback connections and checks how computers are paired with it
 * and how people then sign in from them. Two fixtures split the work: one makes single pairing
 * attempts against the host's current code, the other starts with a person and a paired computer
 * in place. A desk dials, compares or pins the host's fingerprint, sends one greeting and gets one
 * welcome back; a signed-in desk can then send commands on the same stream. The tests move a fake
 * clock instead of waiting, and take the engine's mutex when they look into the office directly.
 * Refusals are told apart by their message key and, where there is one, the count that goes with
 * it.
 */
#include <atomic>
#include <thread>

#include "server_support.hpp"
#include "share/host/greeting.hpp"
#include "share/protocol/tls.hpp"
#include "../tls_support.hpp"

namespace hosttest {
namespace {

struct Paired {
    Secret token;
    std::string desk_proof_check;  // the host's proof, as the desk checks it
};

// Keeps the nonce of the latest attempt, so that a test can work out the host's proof for itself.
// Each further attempt overwrites it, so a proof has to be checked before the next call.
class PairingTest : public HostTest {
protected:
    // One pairing attempt with `code` from a fresh desk; the welcome as received.
    std::expected<Welcome, NetError> attempt(const std::string& code, std::optional<Secret> replaces = std::nullopt,
                                             std::string name = "Laptop") {
        // Dialled without a pinned fingerprint, as a desk that has not met the host yet would be;
        // the line below compares what it saw with the host's own.
        Desk d = dial();
        EXPECT_EQ(d.seen, host->fingerprint());
        nonce = pairing::nonce();
        return d.greet(pair_greeting(code, d.seen, nonce, std::move(name), std::move(replaces)));
    }
    std::string nonce;
};

TEST_F(PairingTest, RightCodeEnrolsTheComputerAndProvesTheHost) {
    start();
    const std::string code = host->begin_pairing();
    // Read before the attempt, so that the later comparison shows the enrolment itself raised the
    // news counter.
    const auto before = eng->news()->load();
    auto w = attempt(code, std::nullopt, "  Front desk  ");
    ASSERT_TRUE(w) << w.error().text();
    const auto* paired = std::get_if<welcome::Paired>(&w->variant);
    ASSERT_NE(paired, nullptr) << (refusal(w) ? refusal(w)->reason : "");
    // The expected proof is rebuilt from the code, the host's fingerprint and the nonce this
    // attempt sent, so a proof made for another nonce or certificate would not match.
    EXPECT_TRUE(pairing::proofs_match(paired->proof, pairing::server_proof(code, host->fingerprint(), nonce)));
    EXPECT_EQ(host->pairing_open_for(), std::nullopt) << "a pairing closes the window";
    EXPECT_GT(eng->news()->load(), before);
    {
        // The inner scope gives the mutex back before the next desk talks to the host.
        std::lock_guard lock(eng->mutex());
        auto found = eng->office().device_for_token(paired->device_token);
        ASSERT_TRUE(found);
        // The name was sent with two spaces on each side; it is stored trimmed.
        EXPECT_EQ(found->name, "Front desk");
    }
    // A second desk with the right code finds the window closed.
    auto late = attempt(code);
    ASSERT_NE(refusal(late), nullptr);
    EXPECT_EQ(refusal(late)->said.key(), "share.pair.notPairing");
}

TEST_F(PairingTest, WrongCodesCountDownThenTheWindowIsSpent) {
    start();
    const std::string code = host->begin_pairing();
    struct Row {
        const char* code;
        const char* key;
        std::optional<std::uint32_t> left;
    };
    // The rows run in order against one window and depend on each other: three wrong codes take
    // the count from 2 to 0, and only then is the right code tried.
    const Row rows[] = {
        {"AAAA-AAAA", "share.pair.incorrect", 2},
        {"BBBB-BBBB", "share.pair.incorrect", 1},
        {"CCCC-CCCC", "share.pair.incorrect", 0},
        {nullptr, "share.pair.expired", std::nullopt},  // the right code, too late
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        auto w = attempt(r.code ? std::string(r.code) : code);
        ASSERT_NE(refusal(w), nullptr);
        EXPECT_EQ(refusal(w)->said.key(), r.key);
        if (r.left) {
            const auto* count = &refusal(w)->said.params().at("count");
            // The parameter is a JSON value, so it is compared as text: a count of 2 is written as
            // "2".
            EXPECT_EQ(json::write_compact(*count), std::to_string(*r.left));
        }
    }
    // No attempt was accepted, so no computer may have been enrolled.
    std::lock_guard lock(eng->mutex());
    EXPECT_TRUE(eng->office().devices().empty());
}

TEST_F(PairingTest, WindowExpiresAfterFiveMinutes) {
    start();
    const std::string code = host->begin_pairing();
    // 300 s is five minutes; the extra millisecond puts the clock just past the limit.
    clock.advance(300s + 1ms);
    auto w = attempt(code);
    ASSERT_NE(refusal(w), nullptr);
    EXPECT_EQ(refusal(w)->said.key(), "share.pair.expired");
    // Until it is cancelled, a window that ran out is still reported as expired; afterwards the
    // same code gets the answer for no pairing at all.
    host->cancel_pairing();
    auto none = attempt(code);
    ASSERT_NE(refusal(none), nullptr);
    EXPECT_EQ(refusal(none)->said.key(), "share.pair.notPairing");
}

// Covers both outcomes of pairing a computer that already has a token. If saving fails the old
// token must go on working; once saving succeeds only the new one does.
TEST_F(PairingTest, ReplacingEnrolsFirstAndAFailedEnrolmentKeepsTheOldToken) {
    start();
    person("ann", "Ann", "password-1");
    const Secret old_token = computer("Laptop");

    // The book cannot be written: a directory sits where its temporary file goes.
    const fs::path blocker = tmp.path() / "office" / "office.json.tmp";
    // A directory of that name cannot be opened for writing as a file, so the save fails while the
    // rest of the office stays usable.
    fs::create_directories(blocker);
    auto failed = attempt(host->begin_pairing(), old_token);
    ASSERT_NE(refusal(failed), nullptr);
    EXPECT_EQ(refusal(failed)->said.key(), "share.err.internal");
    // Because even a failed enrolment uses up the window, each later attempt below starts with a
    // new begin_pairing.
    EXPECT_EQ(host->pairing_open_for(), std::nullopt) << "closed whether or not the enrolment worked";
    // Has to go before the next attempt, or that enrolment would fail in the same way.
    fs::remove(blocker);
    { Desk still = signed_in(old_token, "ann", "password-1"); }

    auto w = attempt(host->begin_pairing(), old_token);
    ASSERT_TRUE(w && std::holds_alternative<welcome::Paired>(w->variant));
    const Secret fresh = std::get<welcome::Paired>(w->variant).device_token;
    Desk d = dial(host->fingerprint());
    // The login and password are still right, so the refusal can only come from the replaced
    // token.
    auto old_welcome = d.greet(sign_in_greeting(old_token, "ann", "password-1"));
    ASSERT_NE(refusal(old_welcome), nullptr);
    EXPECT_EQ(refusal(old_welcome)->said.key(), "share.signIn.notPaired");
    { Desk ok = signed_in(fresh, "ann", "password-1"); }

    // A token that names no computer is ignored.
    auto unknown = attempt(host->begin_pairing(), Secret("no-such-token"));
    EXPECT_TRUE(unknown && std::holds_alternative<welcome::Paired>(unknown->variant));
}

TEST_F(PairingTest, DeskPinnedToAnotherFingerprintIsRefused) {
    start();
    // The pin is 64 letters 'a', which is not the host's fingerprint. The dial itself fails,
    // before any greeting could be sent.
    auto d = Desk::dial(host->port(), std::string(64, 'a'));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "io: " + std::string(kIdentityChanged));
    // The host is unharmed.
    EXPECT_EQ(dial(host->fingerprint()).hello.server, "hostbox");
}

// A relay with a certificate of its own between the desk and the host.
class Middle {
public:
    // Listens on a loopback port chosen by the system and starts the relay thread last, when the
    // context, the socket and the port are ready for it. Since the socket is already listening, a
    // desk may dial as soon as the constructor returns.
    explicit Middle(std::uint16_t host_port) : host_port_(host_port) {
        auto id = tls_testing::make_identity();
        ctx_ = TlsContext::server(id.cert_pem, id.key_pem).value();
        fingerprint = certificate_fingerprint(id.cert_pem);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { relay(); });
    }
    ~Middle() {
        // Waits for the relay to finish before the socket is closed. The accept in relay has no
        // time limit, so a desk must have connected for this join to return.
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port = 0;
    std::string fingerprint;
    std::optional<Welcome> host_said;

private:
    // Serves one desk and then ends. It passes on hello, greeting and welcome in that order,
    // decoding and re-encoding each without changing it, and gives up at the first step that
    // fails.
    void relay() {
        const int from_desk = ::accept(listener_, nullptr, nullptr);
        auto desk = TlsStream::accept(ctx_, from_desk, 5s);
        auto cfg = tls::client_config(std::nullopt);
        auto up = tls::connect(*cfg, dial_tcp(host_port_), 5s);
        if (!desk || !up) return;
        (void)(*up)->set_read_deadline(5s);
        (void)(*desk)->set_read_deadline(5s);
        auto hello = read_frame<Hello>(**up);
        if (!hello || !write_frame(**desk, *hello)) return;
        auto g = read_frame<Greeting>(**desk);
        if (!g || !write_frame(**up, *g)) return;
        auto w = read_frame<Welcome>(**up);
        if (!w) return;
        host_said = *w;
        (void)write_frame(**desk, *w);
    }
    std::uint16_t host_port_;
    TlsContext ctx_;
    int listener_ = -1;
    std::thread thread_;
};

// The relay alters nothing and the code is right, yet pairing fails: the desk's proof covers the
// relay's fingerprint, while the host checks against its own.
TEST_F(PairingTest, ManInTheMiddleIsCaughtByTheProofs) {
    start();
    const std::string code = host->begin_pairing();
    // Declared outside the block so that it outlives the relay; it begins as an error, so it
    // cannot pass for an answer.
    std::expected<Welcome, NetError> w = std::unexpected(NetError::protocol("not run"));
    std::string seen;
    {
        Middle middle(host->port());
        // No fingerprint is pinned, so the dial accepts the relay's certificate and the proof is
        // left to expose it.
        auto d = Desk::dial(middle.port);
        ASSERT_TRUE(d) << d.error().text();
        seen = d->seen;
        EXPECT_EQ(seen, middle.fingerprint);
        // The desk binds the certificate it saw (the relay's) into its proof.
        w = d->greet(pair_greeting(code, seen, pairing::nonce()));
    }
    ASSERT_NE(refusal(w), nullptr);
    EXPECT_EQ(refusal(w)->said.key(), "share.pair.incorrect");
    std::lock_guard lock(eng->mutex());
    EXPECT_TRUE(eng->office().devices().empty());
}

// Every test begins with a started host, the person "ann" and the paired computer "Laptop", whose
// token is used unless a test passes another.
class SignInTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        start();
        person("ann", "Ann", "password-1");
        token = computer("Laptop");
    }
    std::expected<Welcome, NetError> sign_in(const std::string& login, const std::string& password,
                                             std::optional<Secret> with = std::nullopt) {
        Desk d = dial(host->fingerprint());
        return d.greet(sign_in_greeting(with.value_or(token), login, password));
    }
    // Folds a sign-in into one string that a table can compare: "in" when let in, the refusal's
    // key with its count if it has one, as in "share.signIn.throttled 2", or "error: " and the
    // text when no welcome came.
    std::string outcome(const std::string& login, const std::string& password) {
        auto w = sign_in(login, password);
        if (!w) return "error: " + w.error().text();
        if (std::holds_alternative<welcome::Authenticated>(w->variant)) return "in";
        const auto& r = std::get<welcome::Refused>(w->variant);
        std::string s = r.said.key();
        if (auto it = r.said.params().find("count"); it != r.said.params().end())
            s += " " + json::write_compact(it->second);
        return s;
    }
    std::int64_t person_id(const std::string& login) {
        std::lock_guard lock(eng->mutex());
        // The login has to exist, as the result is used without a check.
        return eng->office().find_login(login)->id;
    }
    std::int64_t device_id(const std::string& name) {
        std::lock_guard lock(eng->mutex());
        for (const auto& d : eng->office().book().devices)
            if (d.name == name) return d.id;
        // Returned when no computer has that name.
        return -1;
    }
    Secret token;
};

TEST_F(SignInTest, ThrottleLocksGrowAndPaddingDoesNotReset) {
    struct Row {
        const char* login;
        const char* password;
        const char* expect;
        // How far the clock moves after the row's check, which sets the time the next row sees.
        std::chrono::seconds then_wait;
    };
    // One running sequence, so rows cannot be reordered. From the third failure the lock doubles:
    // 1, 2, 4, 8, 16, then 30 s instead of 32. An attempt during a lock must not count: after
    // failure 4 the "Ann " row is refused, and the next failure still locks for 4 s, which the 4 s
    // wait then clears exactly.
    const Row rows[] = {
        {"ann", "wrong", "share.signIn.wrongPassword", 0s},   // 1
        {"ANN", "wrong", "share.signIn.wrongPassword", 0s},   // 2: letter case shares the entry
        {" ann ", "wrong", "share.signIn.wrongPassword", 0s}, // 3: so does padding; locks 1 s
        {"ann", "password-1", "share.signIn.throttled 1", 0s},
        {"  ann", "password-1", "share.signIn.throttled 1", 1s},  // padded: still locked
        {"ann", "wrong", "share.signIn.wrongPassword", 0s},       // 4: 2 s
        {"Ann ", "wrong", "share.signIn.throttled 2", 2s},        // refused, not counted
        {"ann", "wrong", "share.signIn.wrongPassword", 4s},       // 5: 4 s
        {"ann", "wrong", "share.signIn.wrongPassword", 8s},       // 6: 8 s
        {"ann", "wrong", "share.signIn.wrongPassword", 0s},       // 7: 16 s
        {"ann", "wrong", "share.signIn.throttled 16", 16s},
        {"ann", "wrong", "share.signIn.wrongPassword", 0s},  // 8: 30 s
        {"ann", "password-1", "share.signIn.throttled 30", 29s},
        {"ann", "password-1", "share.signIn.throttled 1", 1s},
        {"ann", "password-1", "in", 0s},  // clears the failures
        {"ann", "wrong", "share.signIn.wrongPassword", 0s},
        {"nobody", "wrong", "share.signIn.wrongPassword", 0s},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << ++n << " login '" << r.login << "'");
        EXPECT_EQ(outcome(r.login, r.password), r.expect);
        clock.advance(r.then_wait);
    }
    // 0.4 s left is reported as 1 second.
    for (int i = 0; i < 3; ++i) (void)outcome("zed", "wrong");
    // The third failure locks for 1 s; 600 ms later 0.4 s remain, which is rounded up.
    clock.advance(600ms);
    EXPECT_EQ(outcome("zed", "wrong"), "share.signIn.throttled 1");
}

TEST_F(SignInTest, RefusalsBeforeAndAfterThePassword) {
    EXPECT_EQ(outcome("ann", "password-1"), "in");
    auto unpaired = sign_in("ann", "password-1", Secret("not-a-token"));
    ASSERT_NE(refusal(unpaired), nullptr);
    EXPECT_EQ(refusal(unpaired)->said.key(), "share.signIn.notPaired");
    EXPECT_EQ(refusal(unpaired)->reason, srv::kNotPairedText);
    const std::int64_t ann = person_id("ann");
    // A suspended person with the right password gets the same answer as for a wrong one, and it
    // counts as the first failure.
    office([&](office::Office& o) { return o.set_suspended(ann, true); });
    EXPECT_EQ(outcome("ann", "password-1"), "share.signIn.wrongPassword");
    // With ann gone the key changes, but the failures under her login go on adding up: the next
    // two attempts are the second and third.
    office([&](office::Office& o) { return o.remove_person(ann); });
    EXPECT_EQ(outcome("ann", "password-1"), "share.signIn.noAccounts");
    // The unpaired computer's attempt did not count: this is the third failure, which locks.
    EXPECT_EQ(outcome("ann", "password-1"), "share.signIn.noAccounts");
    EXPECT_EQ(outcome("ann", "password-1"), "share.signIn.throttled 1");
}

TEST_F(SignInTest, SixtyFifthComputerIsRefusedASeat) {
    std::vector<Secret> computers{token};
    // The fixture's token is entry 0 and the loop adds 64 more, so entry 64 is the sixty-fifth
    // computer.
    for (int i = 1; i < 65; ++i) computers.push_back(computer("pc" + std::to_string(i)));
    // Keeps the desks alive, and with them their connections, while the limit is tried.
    std::vector<Desk> seated;
    for (int i = 0; i < 64; ++i) seated.push_back(signed_in(computers[i], "ann", "password-1"));
    EXPECT_EQ(host->connected().size(), 64u);
    auto w = sign_in("ann", "password-1", computers[64]);
    ASSERT_NE(refusal(w), nullptr);
    EXPECT_EQ(refusal(w)->said.key(), "share.signIn.full");
    EXPECT_EQ(refusal(w)->reason, srv::full_text(64));
    EXPECT_EQ(json::write_compact(refusal(w)->said.params().at("count")), "64");
    // A computer that holds a seat already is let in again.
    Desk again = signed_in(computers[3], "ann", "password-1");
    // Seats are counted by computer: the second connection from entry 3 adds none, and all 64
    // belong to the same person.
    EXPECT_EQ(host->connected().size(), 64u);
}

// Rights are looked at again for each command, so changes in the office reach desks that are
// already signed in.
TEST_F(SignInTest, RevokingOrSuspendingEndsTheNextCommand) {
    const Secret second = computer("Desk");
    Desk on_laptop = signed_in(token, "ann", "password-1");
    Desk on_desk = signed_in(second, "ann", "password-1");
    auto who = on_laptop.call(cmd::Whoami{});
    // Two layers are checked: the outer result says whether a reply arrived, the inner one whether
    // the command was allowed.
    ASSERT_TRUE(who && *who);
    EXPECT_EQ(std::get<answer::Whoami>(**who).actor.display_name, "Ann");

    // A new display name is picked up by the next command.
    const std::int64_t ann = person_id("ann");
    office([&](office::Office& o) { return o.set_display_name(ann, "Annie"); });
    who = on_laptop.call(cmd::Whoami{});
    ASSERT_TRUE(who && *who);
    EXPECT_EQ(std::get<answer::Whoami>(**who).actor.display_name, "Annie");

    const std::int64_t laptop = device_id("Laptop");
    office([&](office::Office& o) { return o.revoke_device(laptop); });
    // Asked twice to show that the refusal leaves the connection open and that the second answer
    // is the same.
    for (int i = 0; i < 2; ++i) {
        auto r = on_laptop.call(cmd::Whoami{});
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().said.key(), "share.denied.deviceRevoked");
    }
    EXPECT_EQ(host->connected().size(), 2u) << "a revoked computer keeps its seat";

    office([&](office::Office& o) { return o.set_suspended(ann, true); });
    auto r = on_desk.call(cmd::Whoami{});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().said.key(), "share.denied.accountGone");
    EXPECT_EQ(host->connected().size(), 1u) << "the suspended person's seat goes at once";
    // Revoked and suspended: the computer is named first.
    r = on_laptop.call(cmd::Whoami{});
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().said.key(), "share.denied.deviceRevoked");
}

TEST_F(SignInTest, ReplacedAccountWithTheSameIdIsGone) {
    Desk d = signed_in(token, "ann", "password-1");
    office([](office::Office& o) -> office::Result<void> {
        // Only the creation time changes; the id stays. The session must therefore compare more
        // than the id to notice that this is another account.
        o.book_mut().people.at(0).created = "2020-01-01T00:00:00.000Z";
        return o.save();
    });
    auto r = d.call(cmd::Whoami{});
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().said.key(), "share.denied.accountGone");
}

TEST_F(SignInTest, ChangesReachASignedInDeskAsNudges) {
    Desk d = signed_in(token, "ann", "password-1");
    office([](office::Office& o) { return o.set_name("First"); });
    office([](office::Office& o) { return o.set_name("Second"); });
    // Read after both changes, so it is the mark the desk has to reach.
    const auto high = eng->news()->load();
    std::uint64_t seen = 0;
    // Reads until that mark instead of expecting a fixed number of messages, so two separate
    // nudges or a single one covering both changes will do.
    while (seen < high) {
        auto push = read_frame<Reply>(*d.stream);
        ASSERT_TRUE(push) << push.error().text();
        // Nudges carry id 0, as they answer no request.
        EXPECT_EQ(push->id, 0u);
        ASSERT_TRUE(push->result);
        seen = std::get<answer::News>(*push->result).news.high;
    }
    EXPECT_EQ(seen, high);
}

TEST_F(SignInTest, RequestsArrivingTogetherAreAnsweredInOrder) {
    Desk d = signed_in(token, "ann", "password-1");
    std::string both;
    for (std::uint64_t id : {7u, 8u}) {
        // Leaves four bytes for the length, which is known only after the request has been written
        // behind them.
        std::string frame(4, '\0');
        Request{id, cmd::Whoami{}}.write(frame);
        const auto n = static_cast<std::uint32_t>(frame.size() - 4);
        // The length goes first with its highest byte and does not count the four bytes
        // themselves: a body of 300 bytes gives 0, 0, 1, 44.
        frame[0] = static_cast<char>(n >> 24);
        frame[1] = static_cast<char>(n >> 16);
        frame[2] = static_cast<char>(n >> 8);
        frame[3] = static_cast<char>(n);
        both += frame;
    }
    // Both frames go out in one write before any reply is read, so the host must handle a second
    // request that is already waiting behind the first.
    ASSERT_TRUE(write_all(*d.stream, both));
    for (std::uint64_t id : {7u, 8u}) {
        auto r = read_frame<Reply>(*d.stream);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->id, id);
        EXPECT_TRUE(r->result);
    }
}

}  // namespace
}  // namespace hosttest
