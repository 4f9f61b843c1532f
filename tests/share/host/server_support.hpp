// A host on loopback and the desk's side of the wire, spoken from the protocol records.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine_support.hpp"
#include "share/host/identity.hpp"
#include "share/host/pairing.hpp"
#include "share/host/server.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "share/protocol/handshake.hpp"

namespace hosttest {

using namespace std::chrono_literals;
namespace srv = brevane::share::server;

// The caller owns the returned descriptor and must close it; on a failed connect it is closed here
// and -1 comes back instead.
inline int dial_tcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Set once the connection stands, so a silent host makes a later recv or send fail after five
    // seconds instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads from a raw socket until it ends: true when the host closed it (end of stream or
// reset), false when it stayed open for `limit`.
inline bool ends_within(int fd, std::chrono::seconds limit) {
    // The kernel applies this timeout to each recv, so the wait starts afresh whenever bytes
    // arrive. A limit of 0 would mean no timeout at all.
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Bytes already on their way are dropped; only how the stream ends matters.
        if (n > 0) continue;
        if (n == 0) return true;
        // A timeout arrives as EAGAIN and so gives false. A reset counts as closed, since TCP may
        // send one when a socket is closed with unread data.
        return errno == ECONNRESET || errno == EPIPE;
    }
}

// The order of use is dial, one greet, then any number of calls. The stream is owned here, so
// destroying a Desk is how the tests make someone leave.
struct Desk {
    std::unique_ptr<TlsStream> stream;
    Hello hello;
    std::string seen;  // the fingerprint of the certificate the host presented
    // Starts at 1 because unasked nudges carry id 0, which call must never mistake for its own
    // reply.
    std::uint64_t next_id = 1;

    // Goes through TCP, TLS and the host's Hello, and gives a Desk only when all three worked.
    // Without a pin the fingerprint still ends up in `seen`, ready for a pairing proof.
    static std::expected<Desk, NetError> dial(std::uint16_t port, std::optional<std::string> pin = std::nullopt) {
        const int fd = dial_tcp(port);
        if (fd < 0) return std::unexpected(NetError::io(std::make_error_code(std::errc::connection_refused)));
        auto config = tls::client_config(std::move(pin));
        if (!config) return std::unexpected(config.error());
        auto stream = tls::connect(*config, fd, 5s);
        if (!stream) return std::unexpected(stream.error());
        (void)(*stream)->set_read_deadline(5s);
        // The host speaks first, so this read comes before any greeting is written.
        auto hello = read_frame<Hello>(**stream);
        if (!hello) return std::unexpected(hello.error());
        Desk d{std::move(*stream), std::move(*hello), config->verifier->seen().value_or("")};
        return d;
    }

    // An error here means the exchange itself failed. A host that says no still gives a value, a
    // Welcome holding Refused, which `refusal` picks out.
    std::expected<Welcome, NetError> greet(const Greeting& g) {
        if (auto w = write_frame(*stream, g); !w) return std::unexpected(w.error());
        return read_frame<Welcome>(*stream);
    }

    // One request and its reply, nudges skipped.
    std::expected<ReplyResult, NetError> call(Command c) {
        // Taken before the write, so a failed request uses up its number too.
        const std::uint64_t id = next_id++;
        if (auto w = write_frame(*stream, Request{id, std::move(c)}); !w) return std::unexpected(w.error());
        for (;;) {
            auto r = read_frame<Reply>(*stream);
            if (!r) return std::unexpected(r.error());
            // A reply with another id is discarded, not kept, so news that arrives during a call
            // cannot be read afterwards. The result may itself be an error: callers check both
            // layers.
            if (r->id == id) return std::move(r->result);
        }
    }
};

// The nonce is sent beside the proof computed from it, so both must use the same string.
// `fingerprint` is normally the `seen` of the desk that will send this.
inline Greeting pair_greeting(const std::string& code, const std::string& fingerprint, const std::string& nonce,
                              std::string name = "Laptop", std::optional<Secret> replaces = std::nullopt) {
    return Greeting{greeting::Pair{std::move(name), nonce, pairing::client_proof(code, fingerprint, nonce),
                                   std::move(replaces)}};
}

inline Greeting sign_in_greeting(const Secret& token, std::string login, std::string password) {
    return Greeting{greeting::Authenticate{token, std::move(login), Secret(std::move(password))}};
}

// Points into `w`, so it must not outlive it. Null covers a failed exchange as well as a welcome
// of another kind, and is no proof of acceptance.
inline const welcome::Refused* refusal(const std::expected<Welcome, NetError>& w) {
    return w ? std::get_if<welcome::Refused>(&w->variant) : nullptr;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.set(at_2025());
        auto e = engine::Engine::create(tmp.path() / "office", "hostbox", engine::Engine::Settings{&clock, kCheap});
        ASSERT_TRUE(e) << e.error().text();
        eng = std::shared_ptr<engine::Engine>(std::move(*e));
    }

    // Port 0 lets the kernel choose, so tests can run side by side. The clock in `options` is
    // always replaced by the manual one, which makes pairing windows move only with clock.advance.
    void start(srv::Options options = {}, std::chrono::milliseconds handshake = 3s) {
        options.clock = &clock;
        auto s = srv::Server::bind("127.0.0.1", 0, eng, "hostbox", handshake, options);
        ASSERT_TRUE(s) << s.error().text();
        host.emplace(srv::Server::spawn(std::move(*s)));
    }

    // Locks because connection threads may be using the same engine. A failure is recorded and
    // gives 0.
    std::int64_t person(const std::string& login, const std::string& name, const std::string& password,
                        Role role = Role::Editor) {
        std::lock_guard lock(eng->mutex());
        auto id = eng->office().add_person(login, name, role, Secret(password));
        EXPECT_TRUE(id) << (id ? "" : id.error().text());
        return id.value_or(0);
    }
    Secret computer(const std::string& name) {
        std::lock_guard lock(eng->mutex());
        auto t = eng->office().enrol_device(name);
        EXPECT_TRUE(t);
        return t.value_or(Secret());
    }
    template <class F>
    void office(F&& change) {
        std::lock_guard lock(eng->mutex());
        auto r = eng->with_office(std::forward<F>(change));
        EXPECT_TRUE(r);
    }

    // Throws after recording the failure, as there is no Desk to return; code on its own thread
    // must catch it.
    Desk dial(std::optional<std::string> pin = std::nullopt) {
        auto d = Desk::dial(host->port(), std::move(pin));
        EXPECT_TRUE(d) << (d ? "" : d.error().text());
        if (!d) throw std::runtime_error("no desk");
        return std::move(*d);
    }
    // A desk signed in as `login` from the computer holding `token`.
    Desk signed_in(const Secret& token, const std::string& login, const std::string& password) {
        Desk d = dial(host->fingerprint());
        auto w = d.greet(sign_in_greeting(token, login, password));
        EXPECT_TRUE(w && std::holds_alternative<welcome::Authenticated>(w->variant))
            << (refusal(w) ? refusal(w)->reason : "no welcome");
        return d;
    }

    // Every connection thread has finished (and written its line, if any).
    void wait_idle(long baseline = 2) {
        for (int i = 0; i < 500 && host->shared().use_count() > baseline; ++i) std::this_thread::sleep_for(10ms);
    }

    // Members are destroyed in reverse order: the host goes first, then the engine, then the clock
    // they point to, and the directory last.
    Temp tmp = Temp::make();
    clock::ManualClock clock;
    std::shared_ptr<engine::Engine> eng;
    std::optional<srv::ServerHandle> host;
};

}  // namespace hosttest
