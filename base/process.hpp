#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace brevane::process {

struct Options {
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> set_env;  // added to or overriding the child's environment
    std::vector<std::string> unset_env;
    std::optional<std::string> stdin_data;  // fed to the child's stdin; none: /dev/null
    // When it passes, the program and everything it started in its process group are killed
    // and the run fails with the took-too-long text. Every program gets one: a hung device or a
    // hostile input must not hold a thread (and the program's memory) for ever.
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    // A stop request (the caller went away, or the person cancelled) ends the program the same way.
    std::stop_token stop;
    // Set as RLIMIT_AS in the child before exec, so the program and everything it starts (each
    // inherits it) fail their allocations past this many bytes instead of exhausting the machine.
    std::optional<std::uint64_t> address_space_limit;
};

struct Outcome {
    bool exited = false;  // exited normally (not by a signal)
    int exit_code = -1;   // when exited
    int signal = 0;       // when killed by a signal
    std::string out, err;  // everything the child wrote, raw bytes
    bool success() const { return exited && exit_code == 0; }
};

// Runs argv directly, never through a shell; argv[0] without "/" is looked up on the child's PATH.
// Output is drained while stdin is fed, so neither side can block the other; the child gets no
// descriptor but 0, 1 and 2, and is waited for. Fails with the system's description when the
// program cannot be started.
// The child leads its own process group and dies with the thread that started it.
std::expected<Outcome, std::string> run(const std::vector<std::string>& argv, const Options& o = {});

// "<program> took too long and was stopped after <n> seconds": the failure of a run whose
// deadline passed.
std::string took_too_long(std::string_view program, std::chrono::milliseconds deadline);
bool is_took_too_long(std::string_view error);

// A deadline for work that grows with its input: base plus per_mib for each MiB, at most ceiling.
std::chrono::milliseconds scaled_deadline(std::size_t input_bytes, std::chrono::milliseconds base,
                                          std::chrono::milliseconds per_mib, std::chrono::milliseconds ceiling);

// Kills the process groups of every program still running (the process is ending). Also runs
// at exit.
void stop_all();

// Tests: every deadline is cut to at most this (nothing: as given).
void set_deadline_cap_for_testing(std::optional<std::chrono::milliseconds> cap);

}  // namespace brevane::process
