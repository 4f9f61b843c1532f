// Frames of open_document-sized replies (50 MB of PDF bytes) over TLS on loopback,
// beside openssl s_server/s_client moving the same bytes. Run by hand:
//   build/bench/bench_frames [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "share/protocol/envelope.hpp"
#include "share/protocol/frame.hpp"
#include "share/protocol/tls.hpp"
#include "tests/share/tls_support.hpp"

using namespace brevane;
using namespace brevane::share;
using Clock = std::chrono::steady_clock;

namespace {
struct Raw {
    std::string body;
    void write(std::string& out) const { out += body; }
    static wire::Read<Raw> parse(std::string_view text) { return Raw{std::string(text)}; }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 8;
    const auto id = tls_testing::make_identity();
    auto host_ctx = TlsContext::server(id.cert_pem, id.key_pem);
    auto desk_ctx = TlsContext::client();
    auto [c, s] = tls_testing::tcp_pair();
    auto host_f = std::async(std::launch::async, [&, s = s] { return TlsStream::accept(*host_ctx, s); });
    auto desk = TlsStream::connect(*desk_ctx, c);
    auto host = host_f.get();
    if (!desk || !host) {
        std::fprintf(stderr, "TLS set-up failed\n");
        return 1;
    }

    answer::Document doc{DocumentRow{"d", "big.pdf", "", 50'000'000, std::nullopt, 1, std::nullopt, std::nullopt},
                         Bytes{std::vector<std::uint8_t>(50'000'000)}};
    for (std::size_t i = 0; i < doc.bytes.data.size(); ++i) doc.bytes.data[i] = static_cast<std::uint8_t>(i * 131);
    std::string body;
    Reply{1, Response(doc)}.write(body);
    const double frame_mb = static_cast<double>(body.size()) / 1e6;

    // Whole replies: write, read and parse (Base64 decoded).
    auto t0 = Clock::now();
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < frames; ++i)
            if (!write_frame(**host, Reply{1, Response(doc)})) return false;
        return true;
    });
    for (int i = 0; i < frames; ++i)
        if (!read_frame<Reply>(**desk)) return 1;
    writer.get();
    const double parsed = seconds_since(t0);

    // The same bodies as frames only (no JSON work): what the frame layer itself costs.
    t0 = Clock::now();
    auto raw_writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < frames; ++i)
            if (!write_frame(**host, Raw{body})) return false;
        return true;
    });
    for (int i = 0; i < frames; ++i)
        if (!read_frame<Raw>(**desk)) return 1;
    raw_writer.get();
    const double framed = seconds_since(t0);

    // The peer: openssl moving the same number of bytes over TLS on loopback.
    auto dir = files::TempDir::create("bench").value();
    const std::string cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    (void)files::write_atomic(cert, id.cert_pem, {});
    (void)files::write_atomic(key, id.key_pem, {});
    std::string all;
    for (int i = 0; i < frames; ++i) all += body;
    const std::string port = std::to_string(20000 + (getpid() % 20000));
    // s_server's input is held open (a FIFO kept open for writing), so it does not read
    // end-of-file and hang up at once; what it received is counted and checked.
    const std::string fifo = dir.path() / "in";
    const std::string script = "mkfifo '" + fifo + "' && { openssl s_server -quiet -naccept 1 -accept " + port +
                               " -cert '" + cert + "' -key '" + key + "' < '" + fifo + "' | wc -c & } && exec 4>'" +
                               fifo + "' && wait";
    auto server = std::async(std::launch::async, [&] { return process::run({"sh", "-c", script}, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t0 = Clock::now();
    process::Options send;
    send.stdin_data = all;
    auto client = process::run({"openssl", "s_client", "-quiet", "-no_ign_eof", "-connect", "127.0.0.1:" + port}, send);
    auto served = server.get();
    const double peer = seconds_since(t0);
    const unsigned long long received = served && served->success() ? std::stoull("0" + served->out) : 0;
    if (!client || received != all.size()) {
        std::fprintf(stderr, "bench_frames: the openssl peer moved %llu of %zu bytes: no comparison\n", received,
                     all.size());
        return 2;
    }

    const double total_mb = frame_mb * frames;
    std::printf("frames of %.1f MB, %d each way\n", frame_mb, frames);
    std::printf("replies (framed + parsed):  %6.2f frames/s  %8.1f MB/s\n", frames / parsed, total_mb / parsed);
    std::printf("frames only:                %6.2f frames/s  %8.1f MB/s\n", frames / framed, total_mb / framed);
    std::printf("openssl s_server/s_client:  %6.2f frames/s  %8.1f MB/s  (%llu bytes received)\n", frames / peer,
                total_mb / peer, received);
    std::printf("ratio frames only / openssl: %.2fx the time\n", framed / peer);
    std::printf("ratio replies / openssl:     %.2fx the time\n", parsed / peer);
    return 0;
}
