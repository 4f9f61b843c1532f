// How long a change on one desk takes to reach another: desk A puts a markup item on the
// host, and the clock stops when desk B's news pump announces "share-news". Three
// controllers in this process, real TLS on loopback, the real share server.
//
//   bench_share_latency [changes=1000]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "src/shell/command.hpp"
#include "src/sharing/sharing.hpp"

using namespace brevane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Event sink that counts "share-news" events and stamps the latest one. The mutex guards the count
// and the time together, because events can arrive on another thread than the one in main that
// reads them.
class Heard : public shell::Events {
public:
    void emit(std::string_view event, const json::Value&) override {
        if (event != "share-news") return;
        std::lock_guard lock(mutex_);
        ++news_;
        // Stamped under the same lock as the count, so a waiter that sees the new count also sees
        // a time that belongs to it.
        at_ = Clock::now();
        cv_.notify_all();
    }
    std::size_t news() {
        std::lock_guard lock(mutex_);
        return news_;
    }
    // The time of the first announcement after `seen` of them.
    std::optional<Clock::time_point> wait_after(std::size_t seen) {
        std::unique_lock lock(mutex_);
        // The test is on the count, not on the wake-up, so an announcement that came before this
        // call still ends the wait at once. Five seconds without one gives nullopt.
        if (!cv_.wait_for(lock, 5s, [&] { return news_ > seen; })) return std::nullopt;
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t news_ = 0;
    Clock::time_point at_;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_share_latency: %s\n", what.c_str());
    std::exit(1);
}

// Unwraps a result or ends the program. Because die never returns, the dereference is reached only
// with a value present.
template <class T>
T need(sharing::Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().message);
    return std::move(*r);
}
void need(sharing::Result<void> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().message);
}

// Loopback only and unadvertised, so a run stays off the network.
sharing::Options options(std::uint16_t port) {
    sharing::Options o;
    o.port = port;
    o.listen_address = "127.0.0.1";
    o.advertise = false;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto root = files::TempDir::create("share_latency").value();
    std::filesystem::create_directories(root.path() / "library");
    const std::uint16_t port = 47374;

    // Declared before the controllers, so they are destroyed after them and the attached pointers
    // stay valid for each controller's whole life.
    Heard host_events, a_events, b_events;
    sharing::Sharing host(root.path() / "host", options(port));
    host.attach(&host_events);
    need(host.set_library(root.path() / "library"), "library");
    need(host.add_person("ann", "Ann", share::Role::Editor, "password1"), "add ann");
    need(host.add_person("bob", "Bob", share::Role::Editor, "password1"), "add bob");
    need(host.start(), "start");
    const std::string fingerprint = need(host.status(), "status").hosting.fingerprint.value();
    const std::string address = "127.0.0.1:" + std::to_string(port);

    // Begins a new pairing for each desk and reads its code from the host's status, as a person
    // would read it off the screen. Pairing comes before connect, which names the host by its
    // fingerprint.
    auto join = [&](sharing::Sharing& desk, const char* login) {
        need(host.begin_pairing(), "pairing");
        const std::string code = need(host.status(), "status").hosting.pairing->code;
        need(desk.pair_address(address, code), "pair");
        need(desk.connect(fingerprint, login, "password1"), "connect");
    };
    sharing::Sharing a(root.path() / "a", options(0));
    a.attach(&a_events);
    sharing::Sharing b(root.path() / "b", options(0));
    b.attach(&b_events);
    join(a, "ann");
    join(b, "bob");

    auto added = need(a.execute(share::cmd::AddDocument{"bench.pdf", share::Bytes{std::vector<std::uint8_t>(
                                                                        {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'})}}),
                      "add document");
    // std::get throws if the answer is some other alternative than Saved.
    const std::string id = std::get<share::answer::Saved>(added).row.id;

    std::vector<double> ms, request_ms;
    ms.reserve(static_cast<std::size_t>(changes));
    request_ms.reserve(static_cast<std::size_t>(changes));
    // The first put sends version 0; each later put sends the version returned by the one before
    // it.
    std::uint64_t version = 0;
    // Were that announcement still to come, it would raise the count during the first change and
    // be timed in its place.
    std::this_thread::sleep_for(300ms);  // the add's own announcement has passed
    for (int i = 0; i < changes; ++i) {
        // Read before the put, since desk B may hear the news before desk A has its reply. Read
        // afterwards, the count could already include this change, and the wait would run out.
        const std::size_t seen = b_events.news();
        json::Value value = json::object({{"id", "item"}, {"n", i}});
        // The clock starts after the JSON value is built, so building it is not measured.
        const auto t0 = Clock::now();
        auto put = need(a.execute(share::cmd::PutMarkup{id, "item", version, value, "bench"}), "put markup");
        version = std::get<share::answer::MarkItem>(put).item.version;
        // Taken as soon as the reply is in, before waiting for desk B, so it covers desk A's round
        // trip alone.
        request_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const auto heard = b_events.wait_after(seen);
        if (!heard) die("desk B heard nothing for change " + std::to_string(i));
        ms.push_back(std::chrono::duration<double, std::milli>(*heard - t0).count());
    }
    // The two lists are sorted separately, so equal positions in them need not belong to the same
    // change.
    std::sort(ms.begin(), ms.end());
    std::sort(request_ms.begin(), request_ms.end());
    const double median = ms[ms.size() / 2];
    // With 1000 samples this is index 990, which leaves nine samples above it; the median is index
    // 500, the upper of the two middle ones.
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("share latency over %d changes (put_markup on desk A until share-news on desk B, loopback TLS)\n",
                changes);
    std::printf("  median %.2f ms   p99 %.2f ms   min %.2f ms   max %.2f ms\n", median, p99, ms.front(), ms.back());
    std::printf("  of which desk A's request and reply: median %.2f ms   p99 %.2f ms\n", request_ms[request_ms.size() / 2],
                request_ms[std::min(request_ms.size() - 1, request_ms.size() * 99 / 100)]);
    // A ratio below 1 meets the target: a median of 5 ms prints 0.25. The exit status is 0 either
    // way.
    std::printf("  target: median under 20 ms; median / target = %.2f\n", median / 20.0);
    a.shutdown();
    b.shutdown();
    host.shutdown();
    return 0;
}
