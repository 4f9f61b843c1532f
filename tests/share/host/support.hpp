/*
 * Gives the host tests a cheap hashing cost, a fixed time, a file mode reader and a temporary
 * folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "share/host/credentials.hpp"

namespace hosttest {

namespace fs = std::filesystem;

// Small enough that tests hash in well under a millisecond.
inline constexpr brevane::share::auth::Argon2Cost kCheap{8, 1, 1};

// This is 2025-03-01T08:15:30.250Z; the quarter second shows whether code drops or keeps
// fractions.
inline std::chrono::system_clock::time_point at_2025() {
    return std::chrono::system_clock::time_point{std::chrono::milliseconds{1740816930250}};
}

// A failed stat gives 0xFFFF, which no real result can equal because those are masked to 07777.
inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

struct Temp {
    brevane::files::TempDir dir;
    // Throws on failure, since a function returning a value cannot use gtest's ASSERT macros.
    static Temp make() {
        auto t = brevane::files::TempDir::create("host");
        if (!t) throw std::runtime_error("no temp dir");
        return Temp{std::move(*t)};
    }
    fs::path path() const { return dir.path(); }
};

}  // namespace hosttest
