#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevane::process {

struct Options {
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> set_env;  // added to or overriding the child's environment
    std::vector<std::string> unset_env;
    std::optional<std::string> stdin_data;  // fed to the child's stdin; none: /dev/null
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
std::expected<Outcome, std::string> run(const std::vector<std::string>& argv, const Options& o = {});

}  // namespace brevane::process
