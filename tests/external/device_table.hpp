// Calls named commands through the real table and dispatcher, as the page does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "src/shell/commands.hpp"
#include "src/shell/dispatcher.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {

// Invokes a command by name and blocks until its answer arrives, turning the dispatcher's callback
// into a plain return value. The callback may run on another thread, so it stores the outcome
// under a mutex and wakes the waiting caller.
class DeviceTable : public Sandbox {
protected:
    shell::AppState state;
    shell::Pool pool{4};
    shell::Dispatcher dispatcher{shell::command_table(), state, pool};

    // The answer's JSON, or "!" and the rejection's JSON.
    std::string call(const std::string& name, const std::string& args, std::string parent_window = "") {
        std::mutex m;
        std::condition_variable cv;
        std::optional<shell::Outcome> got;
        shell::Caller caller;
        caller.parent_window = [parent_window] { return parent_window; };
        shell::Call c{name, args, caller, [&](shell::Outcome o) {
                          std::lock_guard lock(m);
                          got = std::move(o);
                          // Notified while the lock is held: the waiter cannot return and destroy
                          // the condition variable before this call is over.
                          cv.notify_all();
                      }};
        EXPECT_TRUE(dispatcher.invoke(std::move(c))) << name;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return got.has_value(); });
        // The outer optional says an answer came, the inner value whether it is a success or a
        // rejection.
        if (!*got) return "!" + json::write_compact(got->error());
        return (*got)->as_json();
    }
};

}  // namespace brevane::external::testing
