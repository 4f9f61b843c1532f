// Serving throughput of the largest embedded asset (lookup, Brotli decoding, content
// type), beside the brotli command decoding the same stream.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <brotli/decode.h>

#include "src/host/assets.hpp"

using Clock = std::chrono::steady_clock;

int main() {
    const auto& table = brevane::host::embedded_assets();
    const brevane::host::StoredAsset* largest = nullptr;
    for (const auto& a : table.all()) {
        // The strict comparison keeps the first of several assets of equal size. The pointer
        // refers into the table, which stays in use below.
        if (!largest || a.decoded_size > largest->decoded_size) largest = &a;
    }
    if (!largest) return 1;
    const int runs = 20;
    std::vector<double> ours;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto served = brevane::host::serve_asset(table, largest->key);
        auto t1 = Clock::now();
        // Checked after the clock has stopped, so the check costs nothing in the figure. A missing
        // or wrongly sized body ends the run, since its time would mean nothing.
        if (!served || served->body.size() != largest->decoded_size) return 1;
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(ours.begin(), ours.end());
    // With 20 sorted runs this is index 10, the upper of the two middle values; the medians below
    // are taken the same way.
    double median = ours[ours.size() / 2];
    // Rates count decoded bytes in millions, not the smaller stored size.
    double mb = static_cast<double>(largest->decoded_size) / 1e6;
    std::printf("largest asset %.*s: %.2f MB decoded from %.2f MB stored\n", static_cast<int>(largest->key.size()),
                largest->key.data(), mb, static_cast<double>(largest->stored.size()) / 1e6);
    std::printf("serve_asset: median %.2f ms, %.0f MB/s\n", median * 1e3, mb / median);

    // The bare decoder on the same stream: what the lookup and typing add on top.
    std::vector<double> bare;
    // One buffer serves all the runs, so its allocation and zeroing stay out of the decoder's
    // times.
    std::vector<std::uint8_t> out(largest->decoded_size);
    for (int i = 0; i < runs; ++i) {
        // The decoder reads size as the room available and overwrites it with the decoded length,
        // so it is set afresh for each run.
        std::size_t size = out.size();
        auto t0 = Clock::now();
        BrotliDecoderDecompress(largest->stored.size(), largest->stored.data(), &size, out.data());
        auto t1 = Clock::now();
        bare.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(bare.begin(), bare.end());
    std::printf("BrotliDecoderDecompress alone: median %.2f ms; ratio serve_asset / decoder %.2f\n",
                bare[bare.size() / 2] * 1e3, median / bare[bare.size() / 2]);

    // Peer: the brotli command on the same stream.
    std::string path = "/tmp/brevane_bench_asset.br";
    {
        // The inner scope closes the stream, which flushes the file before the command reads it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(largest->stored.data()), static_cast<std::streamsize>(largest->stored.size()));
    }
    std::vector<double> peer;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // Each run starts a shell and a new process, and both are part of the measured time.
        int rc = std::system(("brotli -d -c " + path + " > /dev/null").c_str());
        auto t1 = Clock::now();
        if (rc != 0) {
            std::printf("brotli command not available; no peer figure\n");
            // A missing command or a failed decode lands here. The peer is optional, so the
            // temporary file is removed and the exit status stays 0.
            std::remove(path.c_str());
            return 0;
        }
        peer.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::remove(path.c_str());
    std::sort(peer.begin(), peer.end());
    double peer_median = peer[peer.size() / 2];
    std::printf("brotli -d (peer, includes process start): median %.2f ms, %.0f MB/s\n", peer_median * 1e3,
                mb / peer_median);
    std::printf("ratio serve_asset / brotli -d time: %.2f\n", median / peer_median);
    return 0;
}
