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

// The text a command was refused with; "(record)" for a refusal that is a record, and a
// failed expectation when it was not refused at all.
inline std::string rejection(const shell::Outcome& o) {
    EXPECT_FALSE(o.has_value());
    return o.has_value() ? "" : (o.error().is_string() ? o.error().as_string() : "(record)");
}

}  // namespace brevane::testing
