// The desk's side of a connection against a scripted host over real TLS on loopback:
// dialling rules, the Hello checks, request numbering, pushes, lost links, sign-in and
// pairing answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "share/client/client.hpp"
#include "share/host/pairing.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "tests/share/tls_support.hpp"

namespace brevane::share::client {
namespace {

using namespace std::chrono_literals;

Timing quick() {
    Timing t;
    // The time-out test below waits out this whole period, so it is kept short. Reading and
    // writing get longer, as TLS and the host thread need time on a busy machine.
    t.connect = 300ms;
    t.read = 5000ms;
    t.write = 5000ms;
    return t;
}

// The port stays zero, so the system picks a free one and tests can run side by side; address_of
// reads it back. The caller owns the descriptor.
int listener(int backlog = 8) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    return fd;
}

SocketAddr address_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return SocketAddr::v4(INADDR_LOOPBACK, ntohs(a.sin_port));
}

// The port was free a moment ago and nobody listens on it now, so dialling it is refused at once.
// This holds as long as no other process takes the port in between.
SocketAddr closed_port() {
    const int fd = listener();
    const SocketAddr a = address_of(fd);
    ::close(fd);
    return a;
}

// A host that answers one connection with a script of its own.
class ScriptedHost {
public:
    using Script = std::function<void(TlsStream&)>;
    // The listener is open and its address known before the thread starts, so a test can dial as
    // soon as the constructor returns; an early connection waits in the queue.
    explicit ScriptedHost(Script script, Hello hello = Hello{1, "front-pc", "Front Desk", false})
        : identity_(tls_testing::make_identity()), listener_(listener()) {
        addr_ = address_of(listener_);
        thread_ = std::thread([this, script = std::move(script), hello] {
            // Accepts a single connection. A second dial to the same host would find no one to
            // serve it.
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            auto ctx = TlsContext::server(identity_.cert_pem, identity_.key_pem).value();
            auto stream = TlsStream::accept(ctx, fd, std::chrono::seconds(5));
            if (!stream) return;
            (void)(*stream)->set_read_deadline(std::chrono::seconds(5));
            // The host speaks first: its Hello goes out before the desk sends anything, and the
            // script takes over after that.
            if (!write_frame(**stream, hello)) return;
            script(**stream);
        });
    }
    // Shutting the listener down wakes an accept that nobody has answered, so the join cannot hang
    // when a test never dials. The descriptor is closed after the join, while no thread can still
    // be using it.
    ~ScriptedHost() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    const SocketAddr& addr() const { return addr_; }
    std::string fingerprint() const { return certificate_fingerprint(identity_.cert_pem); }

private:
    tls_testing::Identity identity_;
    int listener_;
    SocketAddr addr_;
    std::thread thread_;
};

// The number 0 marks a message that answers no request. Replies carry the number of the request
// they belong to.
Reply push(std::uint64_t high) { return Reply{0, Response{answer::News{News{high, false, {}}}}}; }
Reply done(std::uint64_t id) { return Reply{id, Response{answer::Done{}}}; }

// Reads the greeting and signs the desk in.
void welcome(TlsStream& s) {
    // A failed assertion leaves this function but not the script that called it, which then runs
    // on.
    ASSERT_TRUE(read_frame<Greeting>(s));
    ASSERT_TRUE(write_frame(s, Welcome{welcome::Authenticated{Actor{7, "Ann", Role::Editor, false}}}));
}

PairedHost paired_to(const ScriptedHost& h) {
    // Pins the certificate the host really has, so a sign-in gets past the identity check.
    return PairedHost{h.fingerprint(), Secret("TOKEN"), "Front Desk", "front-pc", h.addr().text()};
}

std::expected<Client, NetError> join(const ScriptedHost& h) {
    // The span points at the address stored in the host, so it stays valid as long as the host
    // does.
    return sign_in(std::span<const SocketAddr>(&h.addr(), 1), paired_to(h), "ann", Secret("password1"), quick());
}

std::string said_key(const NetError& e) { return e.said().key(); }

TEST(Dialling, AddressRules) {
    EXPECT_EQ(connect_within({}, 300ms).error().text(), "protocol: that address does not name anything to connect to");
    const auto link_local = parse_socket_addr("[fe80::1]:7374").value();
    // A link-local address is tied to one network interface. Without a zone such as %3 there is no
    // telling which one to use.
    EXPECT_TRUE(link_local.undialable());
    EXPECT_FALSE(parse_socket_addr("[fe80::1%3]:7374")->undialable());
    EXPECT_EQ(said_key(connect_within(std::vector{link_local}, 300ms).error()), "share.err.linkLocal");
    // Undialable addresses are dropped when others remain; the last one decides.
    auto refused = connect_within(std::vector{link_local, closed_port()}, 300ms);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<NetError::Io>(refused.error().error));

    // A listener whose queue is full never answers: a time-out.
    const int full = listener(0);
    const SocketAddr silent = address_of(full);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so starting a connection that will never complete does not hold up the
        // test. The sockets stay open until the end, because closing them could free room in the
        // queue.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, silent.get(), silent.size());
        queued.push_back(fd);
    }
    // Gives the first connections time to take their places before the timed attempt begins.
    std::this_thread::sleep_for(50ms);
    auto timed_out = connect_within(std::vector{silent}, 300ms);
    ASSERT_FALSE(timed_out);
    const Said said = timed_out.error().said();
    EXPECT_EQ(said.key(), "share.err.noAnswer");
    // The address is passed as a parameter beside the message key, so a translated text can name
    // it.
    EXPECT_EQ(said.params().at("address"), json::Value(silent.text()));
    EXPECT_EQ(timed_out.error().text(), silent.text() + " did not answer within 300ms. The computer may be switched "
                                                        "off, or a firewall may be blocking it.");
    // An earlier time-out followed by a refusal reports the refusal.
    auto last_refused = connect_within(std::vector{silent, closed_port()}, 300ms);
    EXPECT_TRUE(std::holds_alternative<NetError::Io>(last_refused.error().error));
    // A refusal followed by an answer connects to the one that answers.
    const int open = listener();
    // On success the connected descriptor belongs to the caller, who has to close it.
    auto fd = connect_within(std::vector{closed_port(), address_of(open)}, 300ms);
    ASSERT_TRUE(fd);
    ::close(*fd);
    ::close(open);
    for (int q : queued) ::close(q);
    ::close(full);
}

TEST(Dialling, AddressTexts) {
    // Parsing and printing must give back the same text, including the brackets and the zone,
    // since an address is stored as text in a paired host.
    for (const char* text : {"192.168.1.20:7374", "[fd00::7]:7374", "[fe80::1%3]:80", "0.0.0.0:0"})
        EXPECT_EQ(parse_socket_addr(text).value().text(), text);
    // Among these are a missing and an empty port, 65536, which is one above the largest port, an
    // IPv6 address without brackets, a host name, a leading zero and a leading space.
    for (const char* bad : {"", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "fd00::7:7374", "[fd00::7]", "host:7374",
                            "01.2.3.4:1", " 1.2.3.4:1"})
        EXPECT_FALSE(parse_socket_addr(bad)) << bad;
}

TEST(Opening, HelloAndPin) {
    {
        // The script does nothing, because opening needs no more than the Hello. Without a pin,
        // whatever certificate the host shows is accepted and its fingerprint reported back.
        ScriptedHost h([](TlsStream&) {});
        auto opened = open(h.addr(), std::nullopt, quick());
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->fingerprint, h.fingerprint());
        EXPECT_EQ(opened->hello.office, "Front Desk");
    }
    {
        // The first number is 2 where the default Hello has 1, and that alone makes the desk
        // refuse.
        ScriptedHost h([](TlsStream&) {}, Hello{2, "front-pc", "Front Desk", false});
        auto opened = open(h.addr(), std::nullopt, quick());
        ASSERT_FALSE(opened);
        EXPECT_EQ(said_key(opened.error()), "share.err.protocol");
    }
    {
        ScriptedHost h([](TlsStream&) {});
        // A pin of the right length that cannot match the certificate stands for a host whose key
        // was replaced.
        auto opened = open(h.addr(), std::string(64, 'a'), quick());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().text().find("identity has changed"), std::string::npos) << opened.error().text();
    }
}

TEST(DeskConnection, NumbersRequestsAndAbsorbsPushes) {
    // Filled by the host thread and read by the test. Each number is stored before the reply the
    // desk is waiting for, so the last one is there when the list is compared. It is declared
    // before the host, so it outlives the thread.
    std::vector<std::uint64_t> ids;
    ScriptedHost h([&](TlsStream& s) {
        welcome(s);
        auto r1 = read_frame<Request>(s);
        ids.push_back(r1->id);
        // The push arrives ahead of the reply to request 1. The desk has to take in its number,
        // 12, and go on reading until the real reply comes.
        write_frame(s, push(12));
        write_frame(s, done(r1->id));
        auto r2 = read_frame<Request>(s);
        ids.push_back(r2->id);
        write_frame(s, Reply{5, Response{answer::Done{}}});  // answers nobody
        auto r3 = read_frame<Request>(s);
        ids.push_back(r3->id);
        write_frame(s, Reply{r3->id, std::unexpected(CommandError::internal("refused here"))});
    });
    auto c = join(h);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->actor().display_name, "Ann");
    EXPECT_TRUE(c->execute(cmd::Whoami{}));
    EXPECT_EQ(c->high(), 12u);
    auto mismatched = c->execute(cmd::Whoami{});
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().kind, CommandError::Kind::Internal);
    EXPECT_EQ(mismatched.error().message, "the connection to the office failed: protocol: reply 5 does not match request 2");
    // A reply with the wrong number fails that request but does not mark the connection as lost,
    // so the next request goes out as number 3.
    EXPECT_FALSE(c->lost());
    auto refused = c->execute(cmd::Whoami{});
    ASSERT_FALSE(refused);
    // A refusal by the host reaches the caller with its own text, without the words about a failed
    // connection.
    EXPECT_EQ(refused.error().message, "refused here");
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(DeskConnection, ALostLinkStaysLost) {
    // The script takes the request and returns without answering, which ends the connection while
    // the desk is waiting.
    ScriptedHost h([](TlsStream& s) {
        welcome(s);
        (void)read_frame<Request>(s);
    });
    auto c = join(h);
    ASSERT_TRUE(c);
    // The second round shows that the loss is remembered: the same error comes back although no
    // host is left to answer. Its host name is the one stored at pairing.
    for (int i = 0; i < 2; ++i) {
        auto r = c->execute(cmd::Whoami{});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().said.key(), "share.err.connectionLost");
        EXPECT_EQ(r.error().said.params().at("host"), json::Value("front-pc"));
        EXPECT_TRUE(c->lost());
    }
}

TEST(DeskConnection, AwaitingNews) {
    ScriptedHost h([](TlsStream& s) {
        welcome(s);
        // Keeps the link quiet for longer than the first wait of 100ms, which must then end with
        // an empty result and not with an error.
        std::this_thread::sleep_for(300ms);
        write_frame(s, push(9));
        write_frame(s, push(7));
        write_frame(s, Reply{0, std::unexpected(CommandError::internal("x"))});
        write_frame(s, done(7));
        // Keeps the connection open while the desk is still working through the frames above.
        std::this_thread::sleep_for(300ms);
    });
    auto c = join(h);
    ASSERT_TRUE(c);
    auto none = c->await_news(100ms);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    std::optional<std::uint64_t> first;
    // Up to 20 waits of 150ms, three seconds in all, outlast the host's pause without fixing the
    // exact moment at which the push arrives.
    for (int i = 0; i < 20 && !first; ++i) first = c->await_news(150ms).value();
    EXPECT_EQ(first, 9u);
    EXPECT_EQ(c->await_news(1000ms).value(), 9u);  // a lower number never lowers it
    EXPECT_EQ(c->await_news(1000ms).value(), 9u);  // a pushed refusal changes nothing
    auto stray = c->await_news(1000ms);
    // Reply 7 carries a request number although no request is open, so it is an error and cannot
    // pass for news.
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().text(), "protocol: an answer nobody asked for: reply 7");
}

std::string framed(const Reply& r) {
    // Four bytes are reserved for the length, which is known only once the body has been written
    // behind them.
    std::string frame(4, '\0');
    r.write(frame);
    const auto n = static_cast<std::uint32_t>(frame.size() - 4);
    // Highest byte first, and the header itself is not counted: a body of 300 bytes gives 0, 0, 1,
    // 44.
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
    return frame;
}

TEST(DeskConnection, ReadableCountsBytesTlsAlreadyHolds) {
    ScriptedHost h([](TlsStream& s) {
        welcome(s);
        auto r = read_frame<Request>(s);
        ASSERT_TRUE(r);
        // Both pushes in one write, so one TLS record: after the first frame is read the
        // second waits decrypted in the TLS layer, with nothing left on the socket.
        const std::string both = framed(done(r->id)) + framed(push(9)) + framed(push(11));
        ASSERT_TRUE(write_all(s, both));
        (void)read_frame<Request>(s);  // until the desk goes
    });
    auto c = join(h);
    ASSERT_TRUE(c) << c.error().text();
    // The host sends nothing between the sign-in and the first request, so nothing can be waiting
    // yet.
    EXPECT_FALSE(c->readable());
    EXPECT_TRUE(c->execute(cmd::Whoami{}));
    EXPECT_TRUE(c->readable()) << "the pushes after the reply are held by TLS";
    // One wait consumes one frame. It returns 9 and leaves the push with 11 for the next call.
    EXPECT_EQ(c->await_news(1000ms).value(), 9u);
    EXPECT_TRUE(c->readable());
    EXPECT_EQ(c->await_news(1000ms).value(), 11u);
    EXPECT_FALSE(c->readable());
}

TEST(SignIn, TheHostsAnswers) {
    {
        ScriptedHost h([](TlsStream& s) {
            (void)read_frame<Greeting>(s);
            // The refusal has a plain text and a message key, and both have to reach the caller
            // unchanged.
            write_frame(s, Welcome{welcome::Refused{"wrong", Said("share.signIn.wrongPassword")}});
        });
        auto c = join(h);
        ASSERT_FALSE(c);
        EXPECT_EQ(said_key(c.error()), "share.signIn.wrongPassword");
        EXPECT_EQ(c.error().text(), "wrong");
    }
    {
        ScriptedHost h([](TlsStream& s) {
            (void)read_frame<Greeting>(s);
            // A well-formed answer of the wrong kind: a pairing result where a sign-in was asked
            // for.
            write_frame(s, Welcome{welcome::Paired{Secret("T"), "p"}});
        });
        auto c = join(h);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().text(), "protocol: unexpected answer to sign-in");
    }
}

TEST(Pairing, ProofsAndTheTokenToReplace) {
    const std::string code = "ABCD-EFGH";
    // A host that does not know the code cannot make the proof.
    auto bogus = [](std::optional<Secret>* replaces) {
        return [replaces](TlsStream& s) {
            auto g = read_frame<Greeting>(s);
            *replaces = std::get<greeting::Pair>(g->variant).replaces;
            write_frame(s, Welcome{welcome::Paired{Secret("NEWTOKEN"), std::string(64, '0')}});
        };
    };
    std::optional<Secret> sent;
    {
        ScriptedHost h(bogus(&sent));
        auto r = pair_with(std::vector{h.addr()}, code, "desk-pc", std::nullopt, quick());
        ASSERT_FALSE(r);
        EXPECT_EQ(said_key(r.error()), "share.pair.impostor");
    }
    {
        // The script refers to this variable, and the fingerprint exists only once the host has
        // been built. The script does not run until a desk connects, so filling it in afterwards
        // is in time.
        std::string fingerprint;  // set before the desk dials
        ScriptedHost h([&](TlsStream& s) {
            auto g = read_frame<Greeting>(s);
            const auto& pair = std::get<greeting::Pair>(g->variant);
            sent = pair.replaces;
            // The proof covers the code, the certificate and the nonce. The desk is given
            // "abcdefgh" and the host uses "ABCD-EFGH", so case and the dash must make no
            // difference.
            EXPECT_EQ(pair.proof, pairing::client_proof(code, fingerprint, pair.nonce));
            // The host proves in turn that it knows the code, over the same certificate and nonce.
            // Without this the desk would refuse, as in the first case.
            write_frame(s, Welcome{welcome::Paired{Secret("NEWTOKEN"), pairing::server_proof(code, fingerprint, pair.nonce)}});
        });
        fingerprint = h.fingerprint();
        // The fingerprint equals that of the host being paired, so this is a renewed pairing and
        // the old token is sent along to be replaced.
        PairedHost earlier{fingerprint, Secret("OLDTOKEN"), "o", "s", std::nullopt};
        auto r = pair_with(std::vector{h.addr()}, "abcdefgh", "desk-pc", earlier, quick());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->fingerprint, fingerprint);
        EXPECT_EQ(r->device_token, Secret("NEWTOKEN"));
        EXPECT_EQ(r->office, "Front Desk");
        EXPECT_EQ(r->address, h.addr().text());
        EXPECT_EQ(sent, Secret("OLDTOKEN"));
    }
    {
        ScriptedHost h(bogus(&sent));
        PairedHost other{"another", Secret("OLDTOKEN"), "o", "s", std::nullopt};
        (void)pair_with(std::vector{h.addr()}, code, "desk-pc", other, quick());
        // The variable still held OLDTOKEN from the case before, so finding it empty shows that
        // the script ran and received no token.
        EXPECT_FALSE(sent);  // a host with another certificate never sees the old token
    }
    {
        ScriptedHost h([](TlsStream& s) {
            (void)read_frame<Greeting>(s);
            // The reverse of the sign-in case: a sign-in result where a pairing was asked for.
            write_frame(s, Welcome{welcome::Authenticated{Actor{}}});
        });
        auto r = pair_with(std::vector{h.addr()}, code, "desk-pc", std::nullopt, quick());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "protocol: unexpected answer to pairing");
    }
}

}  // namespace
}  // namespace brevane::share::client
