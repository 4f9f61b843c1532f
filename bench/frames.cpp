// Frames of open_document-sized replies (50 MB of PDF bytes) over TLS on loopback,
// beside openssl s_server/s_client moving the same bytes with the same cipher suite.
// Each round times all three in turn; the medians are compared. Run by hand:
//   build/bench/bench_frames [frames] [rounds]
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/process.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "share/protocol/tls.hpp"
#include "tests/share/tls_support.hpp"

using namespace brevane;
using namespace brevane::share;
using Clock = std::chrono::steady_clock;

namespace {
// A body as it stands: written from a view into room made as the records make it for
// document bytes, read as its length, so that only the frame layer's own work is timed.
struct Raw {
    std::string_view body;
    std::size_t size = 0;
    void write(std::string& out) const {
        out.reserve(out.size() + body.size());
        memory::prepare_room(out.data() + out.size(), out.capacity() - out.size());
        out += body;
    }
    static wire::Read<Raw> parse(std::string_view text) { return Raw{{}, text.size()}; }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What our handshake settled on, seen from the host's context.
std::string negotiated;
void note_cipher(const SSL* ssl, int where, int) {
    if (where & SSL_CB_HANDSHAKE_DONE) negotiated = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

struct Peer {
    double seconds = 0;
    unsigned long long received = 0;
    std::string cipher;  // as s_client reports it
    std::string failure;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// openssl s_server and s_client moving the file `input` once. The server's input is a
// FIFO held open for writing, so it does not read end-of-file and hang up at once; what
// it received is counted. The client reads the file itself, with its command letters
// off: otherwise a read that starts with Q, R or K is taken as a command, not data.
Peer run_openssl(const std::string& dir, const std::string& input, const std::string& version,
                 const std::string& suite, int round) {
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem", fifo = dir + "/in" + std::to_string(round);
    const std::string port = std::to_string(20000 + ((getpid() * 7 + round) % 20000));
    const std::string server_script = "mkfifo " + quoted(fifo) + " && { openssl s_server -quiet -naccept 1 -accept " +
                                      port + " -cert " + quoted(cert) + " -key " + quoted(key) + " < " +
                                      quoted(fifo) + " | wc -c & } && exec 4>" + quoted(fifo) + " && wait";
    const bool tls13 = version == "TLSv1.3";
    const std::string client_script = "exec openssl s_client -no_ign_eof -nocommands " +
                                      std::string(tls13 ? "-tls1_3 -ciphersuites " : "-tls1_2 -cipher ") +
                                      quoted(suite) + " -connect 127.0.0.1:" + port + " < " + quoted(input);
    auto server = std::async(std::launch::async, [&] { return process::run({"sh", "-c", server_script}, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = Clock::now();
    auto client = process::run({"sh", "-c", client_script}, {});
    auto served = server.get();
    Peer p;
    p.seconds = seconds_since(t0);
    if (!client || !served || !served->success()) {
        p.failure = !client ? client.error() : !served ? served.error() : "s_server failed: " + served->err;
        return p;
    }
    p.received = std::strtoull(served->out.c_str(), nullptr, 10);
    const std::string mark = "Cipher is ";
    if (const auto at = client->out.find(mark); at != std::string::npos) {
        const auto from = at + mark.size();
        p.cipher = client->out.substr(from, client->out.find_first_of("\r\n", from) - from);
    }
    return p;
}
}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto id = tls_testing::make_identity();
    auto host_ctx = TlsContext::server(id.cert_pem, id.key_pem);
    auto desk_ctx = TlsContext::client();
    if (!host_ctx || !desk_ctx) {
        std::fprintf(stderr, "TLS set-up failed\n");
        return 1;
    }
    SSL_CTX_set_info_callback(host_ctx->get(), note_cipher);
    auto [c, s] = tls_testing::tcp_pair();
    auto host_f = std::async(std::launch::async, [&, s = s] { return TlsStream::accept(*host_ctx, s); });
    auto desk = TlsStream::connect(*desk_ctx, c);
    auto host = host_f.get();
    if (!desk || !host) {
        std::fprintf(stderr, "TLS set-up failed\n");
        return 1;
    }
    const std::string version = negotiated.substr(0, negotiated.find(' '));
    const std::string suite = negotiated.substr(negotiated.find(' ') + 1);

    answer::Document doc{DocumentRow{"d", "big.pdf", "", 50'000'000, std::nullopt, 1, std::nullopt, std::nullopt},
                         Bytes{std::vector<std::uint8_t>(50'000'000)}};
    for (std::size_t i = 0; i < doc.bytes.data.size(); ++i) doc.bytes.data[i] = static_cast<std::uint8_t>(i * 131);
    const Reply reply{1, Response(std::move(doc))};
    std::string body;
    reply.write(body);
    const double frame_mb = static_cast<double>(body.size()) / 1e6;

    // The peer moves what our frames move: every frame's header and body.
    auto dir = files::TempDir::create("bench").value();
    const std::string dir_path = dir.path();
    (void)files::write_atomic(dir.path() / "cert.pem", id.cert_pem, {});
    (void)files::write_atomic(dir.path() / "key.pem", id.key_pem, {});
    const std::string input = dir.path() / "input";
    {
        std::string header(4, '\0');
        const auto n = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
        std::string all;
        all.reserve((body.size() + 4) * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) all += header + body;
        if (!files::write_atomic(input, all, {})) {
            std::fprintf(stderr, "bench_frames: cannot write the peer's input\n");
            return 1;
        }
    }
    const unsigned long long expected = (body.size() + 4) * static_cast<unsigned long long>(frames);

    std::vector<double> parsed, framed, peer;
    std::string peer_cipher;
    for (int round = 0; round < rounds; ++round) {
        // Whole replies: write, read and parse (Base64 decoded).
        auto t0 = Clock::now();
        auto writer = std::async(std::launch::async, [&] {
            for (int i = 0; i < frames; ++i)
                if (!write_frame(**host, reply)) return false;
            return true;
        });
        for (int i = 0; i < frames; ++i)
            if (!read_frame<Reply>(**desk)) return 1;
        if (!writer.get()) return 1;
        parsed.push_back(seconds_since(t0));

        // The same bodies as frames only (no JSON work): what the frame layer itself costs.
        t0 = Clock::now();
        auto raw_writer = std::async(std::launch::async, [&] {
            for (int i = 0; i < frames; ++i)
                if (!write_frame(**host, Raw{body, 0})) return false;
            return true;
        });
        for (int i = 0; i < frames; ++i)
            if (auto r = read_frame<Raw>(**desk); !r || r->size != body.size()) return 1;
        if (!raw_writer.get()) return 1;
        framed.push_back(seconds_since(t0));

        const Peer p = run_openssl(dir_path, input, version, suite, round);
        if (!p.failure.empty() || p.received != expected || p.cipher != suite) {
            std::fprintf(stderr,
                         "bench_frames: the openssl peer moved %llu of %llu bytes with cipher \"%s\" (ours %s)%s%s: "
                         "no comparison\n",
                         p.received, expected, p.cipher.c_str(), negotiated.c_str(), p.failure.empty() ? "" : ": ",
                         p.failure.c_str());
            return 2;
        }
        peer.push_back(p.seconds);
        peer_cipher = p.cipher;
    }

    const double total_mb = static_cast<double>(expected) / 1e6;
    const double mp = median(parsed), mf = median(framed), mo = median(peer);
    std::printf("frames of %.1f MB, %d each way, %s; median of %d rounds\n", frame_mb, frames, negotiated.c_str(),
                rounds);
    std::printf("replies (framed + parsed):  %6.2f frames/s  %8.1f MB/s\n", frames / mp, total_mb / mp);
    std::printf("frames only:                %6.2f frames/s  %8.1f MB/s\n", frames / mf, total_mb / mf);
    std::printf("openssl s_server/s_client:  %6.2f frames/s  %8.1f MB/s  (%llu bytes received each round, %s)\n",
                frames / mo, total_mb / mo, expected, peer_cipher.c_str());
    std::printf("ratio frames only / openssl: %.2fx the time\n", mf / mo);
    std::printf("ratio replies / openssl:     %.2fx the time\n", mp / mo);
    return 0;
}
