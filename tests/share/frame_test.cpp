#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "share/protocol/handshake.hpp"
#include "share/protocol/tls.hpp"
#include "tests/share/tls_support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A record whose body is given text, to frame anything.
struct Raw {
    std::string body;
    void write(std::string& out) const { out += body; }
    static wire::Read<Raw> parse(std::string_view text) {
        auto v = json::parse(text);
        if (!v) return std::unexpected(v.error());
        return Raw{std::string(text)};
    }
};

std::pair<std::unique_ptr<FdStream>, std::unique_ptr<FdStream>> socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {std::make_unique<FdStream>(fds[0]), std::make_unique<FdStream>(fds[1])};
}

std::string header(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

void send_raw(FdStream& s, std::string_view bytes) { ASSERT_TRUE(write_all(s, bytes)); }

// A stream that hands out one byte per read and accepts one byte per write.
class Trickle : public ByteStream {
public:
    explicit Trickle(ByteStream& inner) : inner_(inner) {}
    std::expected<std::size_t, IoError> read(std::span<char> b) override { return inner_.read(b.first(1)); }
    std::expected<std::size_t, IoError> write(std::span<const char> b) override {
        ++writes;
        return inner_.write(b.first(1));
    }
    std::expected<void, IoError> flush() override {
        ++flushes;
        return {};
    }
    int writes = 0, flushes = 0;

private:
    ByteStream& inner_;
};

}  // namespace

TEST(Frames, WriteAndReadOverASocketPair) {
    auto [a, b] = socket_pair();
    const Request req{1, cmd::CatchUp{5}};
    ASSERT_TRUE(write_frame(*a, req));
    auto back = read_frame<Request>(*b);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, req);

    // Partial writes and one-byte reads still move whole frames, with one flush per frame.
    Trickle slow_a(*a), slow_b(*b);
    ASSERT_TRUE(write_frame(slow_a, req));
    EXPECT_GT(slow_a.writes, 20);
    EXPECT_EQ(slow_a.flushes, 1);
    EXPECT_EQ(read_frame<Request>(slow_b).value(), req);
}

TEST(Frames, BodiesAndTheirFaults) {
    struct Case {
        std::string body;
        std::string expected;  // "" reads
    };
    const std::vector<Case> cases = {
        {"{\"a\":1} \t\r\n", ""},
        {"{\"a\":1}x", "json: trailing characters at line 1 column 8"},
        {"", "json: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto [a, b] = socket_pair();
        send_raw(*a, header(static_cast<std::uint32_t>(c.body.size())) + c.body + header(2) + "{}");
        auto r = read_frame<Raw>(*b);
        if (c.expected.empty()) EXPECT_TRUE(r) << c.body;
        else EXPECT_EQ(r.error().text(), c.expected);
        // A body that does not read consumes its frame whole: the next one follows.
        EXPECT_EQ(read_frame<Raw>(*b).value().body, "{}");
    }
}

TEST(Frames, LimitsAreCheckedBeforeAnythingMoves) {
    auto [a, b] = socket_pair();
    // An announced length over the limit is refused from the header alone.
    send_raw(*a, "\x10\x00\x00\x01"s);
    auto r = read_frame<Raw>(*b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "protocol: peer announced a 268435457 byte message, over the 268435456 byte limit");

    // A smaller limit, to show the edges without moving 256 MiB.
    ASSERT_TRUE(write_frame(*a, Raw{std::string(10, ' ') + "1"}, 11));
    auto over = write_frame(*a, Raw{std::string(11, ' ') + "1"}, 11);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "protocol: message of 12 bytes exceeds the 11 byte limit");
    EXPECT_EQ(read_frame<Raw>(*b, 11).value().body.size(), 11u);

    // Handshake records have their own 64 KiB limit.
    send_raw(*a, header(65537));
    auto hello = read_frame<Hello>(*b);
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error().text(), "protocol: peer announced a 65537 byte message, over the 65536 byte limit");
}

TEST(Frames, AnAnnouncedLengthAloneAllocatesNothing) {
    // Announce the largest allowed body and stop: the reader waits on what arrived and
    // ends cleanly when the peer does.
    auto [a, b] = socket_pair();
    auto result = std::async(std::launch::async, [&, fd = b.get()] {
        auto r = read_frame<Raw>(*fd);
        return r ? std::string("read") : r.error().text();
    });
    send_raw(*a, header(268435456) + "{\"a\":");
    std::this_thread::sleep_for(50ms);
    a->shutdown_write();
    EXPECT_EQ(result.get(), "io: the stream ended part way through a frame");
}

TEST(Frames, EndsAndTimeOuts) {
    {
        auto [a, b] = socket_pair();
        a.reset();  // closed peer
        auto r = read_frame<Raw>(*b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "io: the peer closed the connection");
        EXPECT_FALSE(write_frame(*b, Raw{"{}"}));  // no SIGPIPE: an error
    }
    {
        auto [a, b] = socket_pair();
        send_raw(*a, "\x00\x00"s);
        a->shutdown_write();
        EXPECT_EQ(read_frame<Raw>(*b).error().text(), "io: the stream ended part way through a frame");
    }
    {
        // Nothing arrives: a time-out at the frame boundary, and the stream stays usable.
        auto [a, b] = socket_pair();
        ASSERT_TRUE(b->set_read_deadline(20ms));
        auto idle = read_frame<Raw>(*b);
        ASSERT_FALSE(idle);
        EXPECT_TRUE(idle.error().timed_out());
        ASSERT_TRUE(write_frame(*a, Raw{"[1]"}));
        EXPECT_EQ(read_frame<Raw>(*b).value().body, "[1]");
        // A time-out part way through the length is a broken connection.
        send_raw(*a, "\x00\x00"s);
        auto stalled = read_frame<Raw>(*b);
        ASSERT_FALSE(stalled);
        EXPECT_FALSE(stalled.error().timed_out());
        EXPECT_EQ(stalled.error().text(), "io: timed out part way through a frame");
    }
}

TEST(Frames, ReadDeadlineRules) {
    auto [a, b] = socket_pair();
    auto zero = b->set_read_deadline(0ns);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().code, std::errc::invalid_argument);
    EXPECT_EQ(socket_timeout(1ns).value(), std::optional(std::chrono::microseconds(1)));
    EXPECT_EQ(socket_timeout(std::nullopt).value(), std::nullopt);
    ASSERT_TRUE(b->set_read_deadline(1ns));
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_GT(tv.tv_sec * 1000000 + tv.tv_usec, 0);  // the kernel rounds up, never to none
    ASSERT_TRUE(b->set_read_deadline(std::nullopt));
    getsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec * 1000000 + tv.tv_usec, 0);
}

TEST(FrameBuffer, TakesWholeFramesFromTheFront) {
    auto [a, b] = socket_pair();
    FrameBuffer buffer;
    std::string one, two;
    Request{1, cmd::Whoami{}}.write(one);
    Request{2, cmd::Describe{}}.write(two);
    // Three bytes, then a length and part of a body: nothing yet, nothing changed.
    send_raw(*a, header(static_cast<std::uint32_t>(one.size())).substr(0, 3));
    EXPECT_EQ(buffer.fill_from(*b).value(), 3u);
    EXPECT_EQ(buffer.take<Request>().value(), std::nullopt);
    send_raw(*a, header(static_cast<std::uint32_t>(one.size())).substr(3) + one.substr(0, 5));
    buffer.fill_from(*b).value();
    EXPECT_EQ(buffer.take<Request>().value(), std::nullopt);
    EXPECT_EQ(buffer.size(), 9u);
    // The rest of the first, a second, and 2 bytes of a third in one read.
    send_raw(*a, one.substr(5) + header(static_cast<std::uint32_t>(two.size())) + two + "\x00\x00"s);
    buffer.fill_from(*b).value();
    EXPECT_EQ(buffer.take<Request>().value()->id, 1u);
    EXPECT_EQ(buffer.take<Request>().value()->id, 2u);
    EXPECT_EQ(buffer.take<Request>().value(), std::nullopt);
    EXPECT_EQ(buffer.size(), 2u);

    // Over the limit as soon as the length is there; nothing is consumed.
    FrameBuffer big;
    send_raw(*a, "\x10\x00\x00\x01"s);
    big.fill_from(*b).value();
    EXPECT_EQ(big.take<Request>().error().text(),
              "protocol: peer announced a 268435457 byte message, over the 268435456 byte limit");
    EXPECT_EQ(big.size(), 4u);

    // A request that does not read: a Json error, the buffer left as it was.
    FrameBuffer bad;
    send_raw(*a, header(41) + R"({"id":1,"command":{"command":"catch_up"}})");
    bad.fill_from(*b).value();
    EXPECT_EQ(bad.take<Request>().error().text(), "json: missing field `args` at line 1 column 40");
    EXPECT_EQ(bad.size(), 45u);
    // A zero-length frame is no JSON value and stays in the buffer.
    FrameBuffer empty;
    send_raw(*a, header(0));
    empty.fill_from(*b).value();
    EXPECT_FALSE(empty.take<Request>());
    EXPECT_EQ(empty.size(), 4u);

    // A closed peer gives 0; a time-out leaves the buffer untouched.
    ASSERT_TRUE(b->set_read_deadline(10ms));
    auto t = empty.fill_from(*b);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().timed_out());
    EXPECT_EQ(empty.size(), 4u);
    a.reset();
    EXPECT_EQ(empty.fill_from(*b).value(), 0u);
}

namespace {
struct TlsPair {
    std::unique_ptr<TlsStream> desk, host;
    std::string fingerprint;
};

TlsPair tls_pair() {
    static const tls_testing::Identity id = tls_testing::make_identity();
    auto [c, s] = tls_testing::tcp_pair();
    auto host_ctx = TlsContext::server(id.cert_pem, id.key_pem);
    auto desk_ctx = TlsContext::client();
    EXPECT_TRUE(host_ctx && desk_ctx);
    auto host = std::async(std::launch::async, [&, s = s] { return TlsStream::accept(*host_ctx, s, 5s); });
    auto desk = TlsStream::connect(*desk_ctx, c, 5s);
    auto h = host.get();
    EXPECT_TRUE(desk && h);
    return {std::move(*desk), std::move(*h), certificate_fingerprint(id.cert_pem)};
}
}  // namespace

TEST(TlsFrames, HandshakeRecordsAndRepliesOverLoopback) {
    TlsPair p = tls_pair();
    EXPECT_EQ(p.desk->peer_fingerprint(), p.fingerprint);
    EXPECT_EQ(p.fingerprint.size(), 64u);

    ASSERT_TRUE(write_frame(*p.host, Hello{1, "host", "Office", false}));
    EXPECT_EQ(read_frame<Hello>(*p.desk).value().office, "Office");

    // A large reply (a document's bytes) arrives through the host's write and the desk's read.
    answer::Document doc{DocumentRow{"d", "a.pdf", "", 0, std::nullopt, 1, std::nullopt, std::nullopt},
                         Bytes{std::vector<std::uint8_t>(3'000'000, 0x5a)}};
    auto sent = std::async(std::launch::async, [&] { return write_frame(*p.host, Reply{1, Response(doc)}); });
    auto got = read_frame<Reply>(*p.desk);
    ASSERT_TRUE(sent.get());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(std::get<answer::Document>(*got->result).bytes.data.size(), 3'000'000u);

    // The host's receive buffer over TLS, with its short read deadline.
    ASSERT_TRUE(p.host->set_read_deadline(20ms));
    FrameBuffer buffer;
    auto idle = buffer.fill_from(*p.host);
    ASSERT_FALSE(idle);
    EXPECT_TRUE(idle.error().timed_out());
    ASSERT_TRUE(write_frame(*p.desk, Request{1, cmd::Whoami{}}));
    std::optional<Request> req;
    while (!req) {
        auto n = buffer.fill_from(*p.host);
        if (!n) {
            ASSERT_TRUE(n.error().timed_out()) << n.error().text();
            continue;
        }
        req = buffer.take<Request>().value();
    }
    EXPECT_EQ(req->id, 1u);
}

TEST(TlsFrames, RecordsReadAheadCountAsPending) {
    // Two frames in two records, both on the desk's socket before it reads: the first
    // read takes both from the socket, so the second is seen only through pending().
    TlsPair p = tls_pair();
    // One frame first, so what the handshake left on the socket is taken.
    ASSERT_TRUE(write_frame(*p.host, Raw{"{}"}));
    ASSERT_TRUE(read_frame<Raw>(*p.desk));
    for (const std::size_t size : {10u, 5000u, 20000u}) {
        const std::string text = "\"" + std::string(size, 'a') + "\"";
        ASSERT_TRUE(write_frame(*p.host, Raw{text}));
        ASSERT_TRUE(write_frame(*p.host, Raw{"{}"}));
        // Both frames' bytes, each record with at least 22 more.
        for (int queued = 0; queued < static_cast<int>(text.size() + 6 + 2 * 22);) {
            pollfd wait{p.desk->fd(), POLLIN, 1000};
            ASSERT_EQ(::poll(&wait, 1, 1000), 1);
            ASSERT_EQ(::ioctl(p.desk->fd(), FIONREAD, &queued), 0);
        }
        EXPECT_EQ(read_frame<Raw>(*p.desk).value().body, text);
        EXPECT_GT(p.desk->pending(), 0u) << size;
        EXPECT_EQ(read_frame<Raw>(*p.desk).value().body, "{}");
        EXPECT_EQ(p.desk->pending(), 0u);
    }
}

TEST(TlsFrames, StalledAndClosedPeers) {
    {
        TlsPair p = tls_pair();
        // Announce a length and stop: with a deadline, a broken connection.
        ASSERT_TRUE(write_all(*p.desk, "\x00\x00\x10\x00"s));
        ASSERT_TRUE(p.host->set_read_deadline(30ms));
        auto r = read_frame<Request>(*p.host);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "io: timed out part way through a frame");
    }
    {
        TlsPair p = tls_pair();
        p.desk.reset();  // the desk goes away
        auto r = read_frame<Request>(*p.host);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text().rfind("io: ", 0), 0u);
        // Writing to the closed connection is an error, never SIGPIPE.
        std::string big(1 << 20, ' ');
        bool failed = false;
        for (int i = 0; i < 20 && !failed; ++i) failed = !write_frame(*p.host, Raw{big + "1"});
        EXPECT_TRUE(failed);
    }
    {
        // A desk that does not speak TLS: the handshake fails as an I/O error.
        auto [c, s] = tls_testing::tcp_pair();
        FdStream plain(c);
        ASSERT_TRUE(write_all(plain, "GET / HTTP/1.0\r\n\r\n"s));
        const auto id = tls_testing::make_identity();
        auto ctx = TlsContext::server(id.cert_pem, id.key_pem);
        auto host = TlsStream::accept(*ctx, s, 2s);
        ASSERT_FALSE(host);
        EXPECT_EQ(host.error().text().rfind("io: ", 0), 0u);
    }
}
