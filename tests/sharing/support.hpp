// What the sharing tests share: a controller in this process reached through the real
// command table, events recorded as the page would hear them, and the sharing driver
// started as a process of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "src/shell/commands.hpp"
#include "src/shell/dispatcher.hpp"
#include "src/shell/pool.hpp"
#include "src/sharing/sharing.hpp"
#include "tests/support/dispatch.hpp"

namespace brevane::sharing::testing {

using namespace std::chrono_literals;

struct Heard {
    std::string name;
    json::Value payload;
};

// Events as the page hears them, waited for by name.
class RecordingEvents : public shell::Events {
public:
    void emit(std::string_view event, const json::Value& payload) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(Heard{std::string(event), payload});
        cv_.notify_all();
    }
    // The first event of that name after `from` (an index into everything heard).
    std::optional<Heard> wait_for(const std::string& name, std::chrono::milliseconds limit, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<Heard> found;
        cv_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < heard_.size(); ++i)
                if (heard_[i].name == name) {
                    found = heard_[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& h : heard_) n += h.name == name;
        return n;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return heard_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Heard> heard_;
};

inline Options test_options() {
    Options o;
    o.port = 0;
    o.advertise = false;
    o.listen_address = "127.0.0.1";
    o.engine.cost = share::auth::Argon2Cost{64, 1, 1};
    o.timing.connect = 1000ms;
    o.timing.read = 10000ms;
    o.timing.write = 10000ms;
    o.watch_tick = 100ms;
    return o;
}

// A desktop in this process: its controller behind the real command table.
struct Desktop {
    explicit Desktop(const std::filesystem::path& folder, Options options = test_options())
        : pool(8) {
        state.events = &events;
        state.sharing = std::make_shared<Sharing>(folder, std::move(options));
        state.sharing->attach(&events);
        dispatcher.emplace(shell::command_table(), state, pool);
    }
    ~Desktop() { state.sharing->shutdown(); }

    // ok: the answer's JSON; else the rejection value.
    std::pair<bool, json::Value> call(const std::string& name, const json::Value& args = json::object({})) {
        auto o = brevane::testing::call_command(*dispatcher, name, json::write_compact(args));
        if (o) return {true, json::parse(o->json).value()};
        return {false, o.error()};
    }
    json::Value ok(const std::string& name, const json::Value& args = json::object({})) {
        auto [good, v] = call(name, args);
        EXPECT_TRUE(good) << name << ": " << json::write_compact(v);
        return v;
    }
    std::string refused_key(const std::string& name, const json::Value& args = json::object({})) {
        auto [good, v] = call(name, args);
        EXPECT_FALSE(good) << name << " answered " << json::write_compact(v);
        if (good || !v.is_object() || !v.find("key")) return "(" + json::write_compact(v) + ")";
        return v.find("key")->as_string();
    }
    Sharing& sharing() { return *state.sharing; }

    RecordingEvents events;
    shell::AppState state;
    shell::Pool pool;
    std::optional<shell::Dispatcher> dispatcher;
};

inline json::Value command(const std::string& name, json::Value args = json::Value()) {
    json::Value c = json::object({{"command", name}});
    if (!args.is_null()) c.set("args", std::move(args));
    return json::object({{"command", std::move(c)}});
}

// A small real PDF, as Base64.
inline std::string small_pdf_base64() {
    auto dir = files::TempDir::create("sharing_pdf").value();
    const auto out = dir.path() / "empty.pdf";
    auto r = process::run({"qpdf", "--empty", out.string()});
    EXPECT_TRUE(r && r->success()) << "qpdf --empty failed";
    return base64::encode(files::read_all(out).value());
}

inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace brevane::sharing::testing
