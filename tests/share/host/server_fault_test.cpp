// Peers that misbehave, vanish or run out of resources, and the host that survives them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "server_support.hpp"
#include "share/host/greeting_watch.hpp"

extern char** environ;

namespace hosttest {
namespace {

// The desk can still sign in and run a command: the host survived whatever came before.
void expect_serving(HostTest& t, std::uint16_t port, const Secret& token) {
    auto d = Desk::dial(port);
    ASSERT_TRUE(d) << d.error().text();
    auto w = d->greet(sign_in_greeting(token, "ann", "password-1"));
    ASSERT_TRUE(w && std::holds_alternative<welcome::Authenticated>(w->variant));
    auto r = d->call(cmd::Whoami{});
    ASSERT_TRUE(r && *r);
    (void)t;
}

class FaultTest : public HostTest {
protected:
    void begin(srv::Options options = {}, std::chrono::milliseconds handshake = 2s) {
        start(options, handshake);
        person("ann", "Ann", "password-1");
        token = computer("Laptop");
    }
    Secret token;
};

TEST_F(FaultTest, PlainTcpAndSilentPeersAreDroppedWithinTheBudget) {
    begin();
    const int http = dial_tcp(host->port());
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(http, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    EXPECT_TRUE(ends_within(http, 5s));
    ::close(http);

    const int silent = dial_tcp(host->port());
    EXPECT_TRUE(ends_within(silent, 5s)) << "a peer that never starts TLS is kept";
    ::close(silent);
    expect_serving(*this, host->port(), token);
}

TEST_F(FaultTest, GreetingAnnouncedAndDrippedEndsWithinOneBudget) {
    begin();
    {
        // Four length bytes, then nothing.
        Desk d = dial();
        const char header[4] = {0, 0, 0, 100};
        ASSERT_TRUE(write_all(*d.stream, header));
        auto w = read_frame<Welcome>(*d.stream);
        ASSERT_FALSE(w);
        EXPECT_FALSE(w.error().timed_out()) << "the host kept the connection past its budget";
    }
    {
        // A byte now and then: each read is quick, the whole greeting is not.
        Desk d = dial();
        const char header[4] = {0, 0, 0, 100};
        ASSERT_TRUE(write_all(*d.stream, header));
        bool ended = false;
        for (int i = 0; i < 80 && !ended; ++i) {
            std::this_thread::sleep_for(100ms);
            ended = !write_all(*d.stream, std::string_view("x"));
        }
        if (!ended) {
            auto w = read_frame<Welcome>(*d.stream);
            ended = !w && !w.error().timed_out();
        }
        EXPECT_TRUE(ended);
    }
    expect_serving(*this, host->port(), token);
}

TEST_F(FaultTest, StalledRequestEndsTheConnectionWithItsLine) {
    srv::Options o;
    o.stall_limit = 300ms;
    begin(o);
    testing::internal::CaptureStderr();
    {
        Desk d = signed_in(token, "ann", "password-1");
        const char header[4] = {0, 0, 0, 100};
        ASSERT_TRUE(write_all(*d.stream, header));
        auto r = read_frame<Reply>(*d.stream);
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error().timed_out());
    }
    wait_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevane: connection ended: protocol: the client announced a message and stopped sending it\n"),
              std::string::npos)
        << err;
    expect_serving(*this, host->port(), token);
}

TEST_F(FaultTest, PeerClosingAfterSignInWritesNothing) {
    begin();
    testing::internal::CaptureStderr();
    {
        Desk d = signed_in(token, "ann", "password-1");
        ASSERT_TRUE(d.call(cmd::Whoami{}));
    }
    wait_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FaultTest, DeskVanishingDuringALargeReply) {
    begin({}, 5s);
    std::string id;
    {
        std::lock_guard lock(eng->mutex());
        fs::create_directories(tmp.path() / "lib");
        ASSERT_TRUE(eng->set_library(tmp.path() / "lib"));
        auto r = eng->execute(eng->host_actor(), cmd::AddDocument{"big.pdf", pdf(std::string(12 << 20, 'x'))});
        ASSERT_TRUE(r) << r.error().debug();
        id = std::get<answer::Saved>(*r).row.id;
    }
    for (int round = 0; round < 3; ++round) {
        Desk d = signed_in(token, "ann", "password-1");
        ASSERT_TRUE(write_frame(*d.stream, Request{1, cmd::OpenDocument{id}}));
        char some[1024];
        (void)d.stream->read(some);  // the reply has started
        const linger hard{1, 0};     // close with a reset
        ::setsockopt(d.stream->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    wait_idle();
    EXPECT_TRUE(host->connected().empty());
    expect_serving(*this, host->port(), token);
}

TEST_F(FaultTest, AFullGreetingTableGivesTheOldestSilentSlotToTheNewcomer) {
    srv::Options o;
    o.greeting_limit = 2;
    begin(o, 3s);
    const int a = dial_tcp(host->port());
    for (int i = 0; i < 300 && host->shared()->watch->watched() < 1; ++i) std::this_thread::sleep_for(10ms);
    const int b = dial_tcp(host->port());
    for (int i = 0; i < 300 && host->shared()->watch->watched() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host->shared()->watch->watched(), 2u);
    std::optional<Desk> third;
    {
        auto d = Desk::dial(host->port());
        ASSERT_TRUE(d) << "the newcomer was turned away: " << d.error().text();
        third.emplace(std::move(*d));
    }
    EXPECT_TRUE(ends_within(a, 5s)) << "the oldest silent greeting kept its slot";
    EXPECT_EQ(host->shared()->watch->watched(), 2u);
    ::close(a);
    ::close(b);
    third.reset();
    for (int i = 0; i < 300 && host->shared()->watch->watched() > 0; ++i) std::this_thread::sleep_for(10ms);
    // Signed-in desks no longer count.
    std::vector<Desk> desks;
    for (int i = 0; i < 3; ++i) desks.push_back(signed_in(token, "ann", "password-1"));
    // The host leaves the watch just after it has sent the sign-in answer.
    for (int i = 0; i < 300 && host->shared()->watch->watched() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host->shared()->watch->watched(), 0u);
}

// A TCP connection to the host from `source` (any 127.x.y.z address is this machine).
int dial_from(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(FaultTest, IdleConnectionsNeverKeepARealDeskOut) {
    // Budgets far longer than the test: only giving slots to newcomers lets the desk in.
    begin({}, 30s);
    struct Case {
        const char* what;
        bool tls;            // idle after the Hello rather than before TLS
        bool many_sources;   // one address each, or all from the desk's own
    };
    const Case cases[] = {
        {"plain TCP, one address", false, false},
        {"plain TCP, many addresses", false, true},
        {"TLS after the Hello, one address", true, false},
        {"TLS after the Hello, many addresses", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> idle;
        std::vector<std::unique_ptr<TlsStream>> idle_tls;
        for (int i = 0; i < 64; ++i) {
            const std::string source = c.many_sources ? "127.0.1." + std::to_string(i + 1) : "127.0.0.1";
            const int fd = dial_from(source.c_str(), host->port());
            ASSERT_GE(fd, 0) << std::strerror(errno);
            if (!c.tls) {
                idle.push_back(fd);
                continue;
            }
            auto config = tls::client_config(host->fingerprint());
            ASSERT_TRUE(config);
            auto stream = tls::connect(*config, fd, 5s);
            // A later one may already have taken this one's slot.
            if (!stream) continue;
            (void)(*stream)->set_read_deadline(5s);
            if (read_frame<Hello>(**stream)) idle_tls.push_back(std::move(*stream));
        }
        for (int i = 0; i < 300 && host->shared()->watch->watched() < (c.many_sources ? 32u : 4u); ++i)
            std::this_thread::sleep_for(10ms);
        const auto began = std::chrono::steady_clock::now();
        {
            Desk d = signed_in(token, "ann", "password-1");
            auto r = d.call(cmd::Whoami{});
            ASSERT_TRUE(r && *r);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
        for (int fd : idle) ::close(fd);
        idle_tls.clear();
        for (int i = 0; i < 300 && host->shared()->watch->watched() > 0; ++i) std::this_thread::sleep_for(10ms);
    }
}

TEST_F(FaultTest, APeerSilentFromTheStartGetsOnlyTheFirstByteBudget) {
    srv::Options o;
    o.first_byte_budget = 200ms;
    begin(o, 30s);
    testing::internal::CaptureStderr();
    const int silent = dial_tcp(host->port());
    EXPECT_TRUE(ends_within(silent, 10s));
    ::close(silent);
    // A desk that starts at once has the whole budget for the rest.
    expect_serving(*this, host->port(), token);
    wait_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevane: connection ended: io: the peer sent nothing within 200 milliseconds"), std::string::npos)
        << err;
}

TEST_F(FaultTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
    srv::Options o;
    o.accept_backoff = 20ms;
    begin(o, 5s);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());  // room for the desk's socket only
    fillers.pop_back();
    const int fd = dial_tcp(host->port());
    // The host's accept fails now for want of a descriptor, again and again.
    std::this_thread::sleep_for(150ms);
    for (int f : fillers) ::close(f);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(fd, 0);
    auto config = tls::client_config(host->fingerprint());
    auto stream = tls::connect(*config, fd, 5s);
    ASSERT_TRUE(stream) << stream.error().text();
    (void)(*stream)->set_read_deadline(5s);
    auto hello = read_frame<Hello>(**stream);
    ASSERT_TRUE(hello) << hello.error().text();
    expect_serving(*this, host->port(), token);
}

// The host process that the test below starts and kills: the same test, run again
// by the test with the folder to host from in the environment.
[[noreturn]] void run_host_child(const fs::path& base) {
    auto e = engine::Engine::create(base / "office", "child", engine::Engine::Settings{&clock::system_clock(), kCheap});
    if (!e) std::_Exit(2);
    std::shared_ptr<engine::Engine> eng(std::move(*e));
    Secret token;
    {
        std::lock_guard lock(eng->mutex());
        if (!eng->office().add_person("ann", "Ann", Role::Editor, Secret("password-1"))) std::_Exit(3);
        auto t = eng->office().enrol_device("Laptop");
        if (!t) std::_Exit(4);
        token = *t;
    }
    auto s = srv::Server::bind("127.0.0.1", 0, eng, "child");
    if (!s) std::_Exit(5);
    const std::string ready = std::to_string(s->port()) + "\n" + token.reveal() + "\n";
    auto handle = srv::Server::spawn(std::move(*s));
    if (!files::write_atomic(base / "ready", ready, {.private_file = true})) std::_Exit(6);
    for (;;) ::pause();
}

TEST(ServerProcess, DeskSeesTheLinkEndWhenTheHostIsKilled) {
    if (const char* dir = std::getenv("BREVANE_TEST_HOST_DIR")) run_host_child(dir);
    Temp tmp = Temp::make();
    const std::string env_var = "BREVANE_TEST_HOST_DIR=" + tmp.path().string();
    std::vector<std::string> env_text{env_var};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("BREVANE_TEST_HOST_DIR=", 0) != 0) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ServerProcess.DeskSeesTheLinkEndWhenTheHostIsKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{pid};

    std::string ready;
    for (int i = 0; i < 1000; ++i) {
        auto text = files::read_all(tmp.path() / "ready");
        if (text && text->find('\n') != text->rfind('\n')) {
            ready = *text;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(ready.empty()) << "the host process did not start";
    const auto nl = ready.find('\n');
    const auto port = static_cast<std::uint16_t>(std::stoi(ready.substr(0, nl)));
    const Secret token(ready.substr(nl + 1, ready.size() - nl - 2));

    auto d = Desk::dial(port);
    ASSERT_TRUE(d) << d.error().text();
    auto w = d->greet(sign_in_greeting(token, "ann", "password-1"));
    ASSERT_TRUE(w && std::holds_alternative<welcome::Authenticated>(w->variant));
    ASSERT_TRUE(d->call(cmd::Whoami{}));

    ::kill(pid, SIGKILL);
    auto r = read_frame<Reply>(*d->stream);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().timed_out()) << "the desk was left waiting";
    auto sent = write_frame(*d->stream, Request{9, cmd::Whoami{}});
    auto again = sent ? read_frame<Reply>(*d->stream) : std::expected<Reply, NetError>(std::unexpected(sent.error()));
    EXPECT_FALSE(again);
}

TEST_F(FaultTest, NoSecretReachesALogLineOrAnErrorText) {
    begin();
    const std::string pw = "PW-MARKER-7f3a2c";
    const std::string tok = "TOKEN-MARKER-91bc";
    const std::string code = "MRKR-CD99";
    std::vector<std::string> texts;
    auto keep = [&](const std::expected<Welcome, NetError>& w) {
        if (!w) texts.push_back(w.error().text() + w.error().debug());
        else if (const auto* r = refusal(w)) texts.push_back(r->reason + r->said.debug());
    };
    testing::internal::CaptureStderr();
    {
        for (int i = 0; i < 4; ++i) keep(dial(host->fingerprint()).greet(sign_in_greeting(token, "zed", pw)));
        keep(dial(host->fingerprint()).greet(sign_in_greeting(Secret(tok), "ann", pw)));
        host->begin_pairing();
        Desk p = dial();
        keep(p.greet(pair_greeting(code, p.seen, pairing::nonce(), pw, Secret(tok))));
        const std::string right = host->begin_pairing();
        Desk q = dial();
        keep(q.greet(pair_greeting(right, q.seen, pairing::nonce(), "Laptop 2", Secret(tok))));

        // Malformed greetings that carry the secrets: the host's complaint must not quote them.
        std::string body;
        sign_in_greeting(Secret(tok), "ann", pw).write(body);
        const std::vector<std::pair<std::string, std::string>> spoil = {
            {"\"login\":\"ann\"", "\"login\":5"},
            {"\"" + pw + "\"", "{\"v\":\"" + pw + "\"}"},
            {"\"" + tok + "\"", "[\"" + tok + "\"]"},
            {"\"" + pw + "\"", "\"" + pw + "\\q\""},
        };
        for (const auto& [from, to] : spoil) {
            std::string bad = body;
            bad.replace(bad.find(from), from.size(), to);
            Desk m = dial(host->fingerprint());
            std::string frame(4, '\0');
            frame += bad;
            ASSERT_TRUE(frame::send(*m.stream, frame, kHandshakeFrameLimit));
            auto w = read_frame<Welcome>(*m.stream);
            keep(w);
        }
    }
    wait_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevane: connection ended: json:"), std::string::npos) << "nothing was logged: " << err;
    for (const std::string* marker : {&pw, &tok, &code}) {
        EXPECT_EQ(err.find(*marker), std::string::npos) << err;
        for (const auto& t : texts) EXPECT_EQ(t.find(*marker), std::string::npos) << t;
    }
    EXPECT_GE(texts.size(), 6u);
}

}  // namespace
}  // namespace hosttest
