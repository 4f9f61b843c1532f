// The sharing engine under load: put_markup operations per second on one document with
// 1, 8 and 64 threads, and how long a password sign-in holds up other commands.
// Run by hand: build/bench/bench_engine
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "share/host/engine.hpp"

using namespace brevane;
using namespace brevane::share;
using Clock = std::chrono::steady_clock;

namespace {

// Just a header and an end marker: the document only has to exist for markup to be put on it.
Bytes pdf() {
    std::string s = "%PDF-1.7\n%%EOF\n";
    return Bytes{{s.begin(), s.end()}};
}

double put_rate(engine::Engine& eng, const std::string& doc, int threads, int per_thread) {
    std::vector<std::thread> pool;
    const auto t0 = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        pool.emplace_back([&, t] {
            const Actor me{100 + t, "P" + std::to_string(t), Role::Editor, false};
            for (int k = 0; k < per_thread; ++k) {
                // The thread count is part of the id, so the runs with 1, 8 and 64 threads never
                // reuse an item on the same document: "8-3-12" is the thirteenth item of the
                // fourth of eight threads.
                const std::string item = std::to_string(threads) + "-" + std::to_string(t) + "-" + std::to_string(k);
                // Taken anew for each operation, so the threads compete for the engine throughout.
                // The id is built before the lock to keep the held time short.
                std::lock_guard lock(eng.mutex());
                (void)eng.execute(me, cmd::PutMarkup{doc, item, 0, json::object({{"id", json::Value(item)}}),
                                                     "s" + std::to_string(t)});
            }
        });
    }
    for (auto& th : pool) th.join();
    // The clock started before the first thread was created, so starting and joining them counts
    // too.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return threads * per_thread / secs;
}

// The longest wait of a whoami command while `sign_in` runs repeatedly on another thread.
double worst_wait_ms(engine::Engine& eng, const std::function<void()>& sign_in) {
    std::atomic<bool> stop{false};
    // Not atomic: only the waiter writes it, and it is read after the join.
    double worst = 0;
    std::thread waiter([&] {
        while (!stop) {
            // Started before the lock is requested, so the figure is the wait for the mutex plus
            // the short command itself.
            const auto t0 = Clock::now();
            {
                std::lock_guard lock(eng.mutex());
                (void)eng.execute(eng.host_actor(), cmd::Whoami{});
            }
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // Without a pause the waiter would take the lock back almost at once and itself hold
            // up the sign-ins being measured.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 10; ++i) sign_in();
    stop = true;
    waiter.join();
    return worst;
}

}  // namespace

int main() {
    auto tmp = files::TempDir::create("bench_engine");
    if (!tmp) return 1;
    std::filesystem::create_directories(tmp->path() / "lib");
    auto made = engine::Engine::create(tmp->path() / "office", "bench");
    if (!made) return 1;
    // A reference into made, which is declared after tmp and so is destroyed first, while the
    // folder object still exists.
    auto& eng = **made;
    std::string doc;
    {
        // The scope must end before put_rate: its threads lock the same mutex, and joining them
        // with the lock held here would never finish.
        std::lock_guard lock(eng.mutex());
        if (!eng.set_library(tmp->path() / "lib")) return 1;
        auto r = eng.execute(eng.host_actor(), cmd::AddDocument{"a.pdf", pdf()});
        if (!r) return 1;
        doc = std::get<answer::Saved>(*r).row.id;
    }
    // The runs total 400, 400 and 512 operations, so rates are compared, not times.
    const double one = put_rate(eng, doc, 1, 400);
    const double eight = put_rate(eng, doc, 8, 50);
    const double many = put_rate(eng, doc, 64, 8);
    std::printf("put_markup on one document: 1 thread %.0f/s, 8 threads %.0f/s (%.2fx), 64 threads %.0f/s (%.2fx)\n",
                one, eight, eight / one, many, many / one);

    {
        std::lock_guard lock(eng.mutex());
        if (!eng.office().add_person("ann", "Ann", Role::Editor, Secret("correct horse battery"))) return 1;
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) (void)eng.sign_in("ann", Secret("correct horse battery"));
    const double per = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 10;
    // Here the lock is held for the whole password check, so the waiter is blocked for as long as
    // it lasts.
    const double inside = worst_wait_ms(eng, [&] {
        std::lock_guard lock(eng.mutex());
        (void)eng.office().attempt_sign_in("ann", Secret("correct horse battery"));
    });
    // The same sign-in called without holding the lock, for comparison.
    const double outside = worst_wait_ms(eng, [&] { (void)eng.sign_in("ann", Secret("correct horse battery")); });
    std::printf("Argon2id sign-in: %.1f ms each; others held up at worst %.2f ms with the check under the lock, "
                "%.2f ms with it outside (%.0fx less)\n",
                per, inside, outside, outside > 0 ? inside / outside : 0.0);
    return 0;
}
