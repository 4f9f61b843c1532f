/*
 * Gives the engine tests a common fixture: each test starts with a fresh engine over a temporary
 * folder, a manual clock and a library folder that exists but is not yet shared. Tests send
 * commands as fixed actors through ok or refused, which both go through run, and then compare the
 * feed with a counter value taken beforehand. A test that adds documents has to call open_library
 * first, because the engine refuses them while no folder is chosen.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "share/host/engine.hpp"
#include "support.hpp"

namespace hosttest {

using namespace brevane;
using namespace brevane::share;
using engine::Engine;

inline Bytes pdf(std::string_view body = "") {
    std::string s = "%PDF-1.7\n";
    s += body;
    s += "\n%%EOF\n";
    return Bytes{{s.begin(), s.end()}};
}

inline json::Value mark(const std::string& id, int n = 0) {
    return json::object({{"id", json::Value(id)}, {"n", json::Value(n)}});
}

const Actor ann{1, "Ann", Role::Editor, false};
const Actor bob{2, "Bob", Role::Editor, false};
const Actor rita{3, "Rita", Role::Reviewer, false};
const Actor vic{4, "Vic", Role::Viewer, false};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.set(at_2025());
        lib = tmp.path() / "library";
        fs::create_directories(lib);
        auto e = Engine::create(tmp.path() / "office", "hostbox", Engine::Settings{&clock, kCheap});
        ASSERT_TRUE(e) << e.error().text();
        eng = std::move(*e);
    }

    // Holds the engine's mutex just for the execute call, so the reply is examined after the lock
    // is released.
    ReplyResult run(const Actor& a, Command c) {
        std::lock_guard lock(eng->mutex());
        return eng->execute(a, std::move(c));
    }
    template <class T>
    T ok(const Actor& a, Command c) {
        auto r = run(a, std::move(c));
        if (!r) {
            ADD_FAILURE() << r.error().debug();
            return T{};
        }
        // A wrong kind of answer marks the test as failed but does not stop it; the caller goes on
        // with a default value.
        if (!std::holds_alternative<T>(*r)) {
            ADD_FAILURE() << "another answer";
            return T{};
        }
        return std::get<T>(*r);
    }
    CommandError refused(const Actor& a, Command c) {
        auto r = run(a, std::move(c));
        if (r) {
            ADD_FAILURE() << "accepted";
            return {};
        }
        return r.error();
    }
    void open_library() { ASSERT_TRUE(eng->set_library(lib)); }
    // Adds a document as Ann and answers its id.
    std::string add(const std::string& name = "a.pdf") {
        return ok<answer::Saved>(ann, cmd::AddDocument{name, pdf(name)}).row.id;
    }
    std::uint64_t high() const { return eng->news()->load(); }
    // Notices recorded after `from`.
    std::vector<What> since(std::uint64_t from) {
        std::vector<What> out;
        for (const auto& n : eng->feed())
            if (n.seq > from) out.push_back(n.what);
        return out;
    }

    clock::ManualClock clock;
    Temp tmp = Temp::make();
    fs::path lib;
    // Declared last so that it is destroyed first, while the clock it points to and the folder
    // still exist.
    std::unique_ptr<Engine> eng;
};

}  // namespace hosttest
