// Calling a command the way the page does: through a real dispatcher, waiting for
// its one reply from whichever thread gives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "src/shell/dispatcher.hpp"

namespace brevane::testing {

inline shell::Outcome call_command(shell::Dispatcher& dispatcher, const std::string& name,
                                   const std::string& payload) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<shell::Outcome> got;
    shell::Call c{name, payload, {}, [&](shell::Outcome o) {
                      std::lock_guard lock(m);
                      got = std::move(o);
                      cv.notify_all();
                  }};
    EXPECT_TRUE(dispatcher.invoke(std::move(c))) << name;
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.has_value(); });
    return got ? *got : shell::reject("no reply");
}

}  // namespace brevane::testing
