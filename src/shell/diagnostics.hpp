// The diagnostics log and the ring of recent steps for the problem report.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevane::diagnostics {

// One line "<ms since the first note, 8 wide>ms  <stage>: <detail>" into the ring of
// the last 300 lines and, when diagnostics are on, into the log. Any thread; never fails.
// Callers pass what was done, never a password, token or pairing code.
void note(std::string_view stage, std::string_view detail);

// "BREVANE_DIAGNOSTICS" is exactly "1", "yes" or "true"; read at each call.
bool wanted();
// <data folder>/brevane/diagnostics.log: XDG_DATA_HOME, else HOME/.local/share, else
// the temporary folder.
std::filesystem::path log_path();
// Creates the parent folders and the file afresh, never through a link at the path.
// A descriptor, or -1.
int open_log(const std::filesystem::path& path);

// A stamped line as the ring and the log hold it (without the line end).
std::string line(std::uint64_t stamp_ms, std::string_view stage, std::string_view detail);

// The most recent lines, oldest first, at most `capacity`.
class Ring {
public:
    static constexpr std::size_t kCapacity = 300;
    explicit Ring(std::size_t capacity = kCapacity) : capacity_(capacity) {}
    void push(std::string line);
    std::vector<std::string> snapshot() const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

// The value of the first line starting with key, after its first ":", trimmed.
std::optional<std::string> field(std::string_view text, std::string_view key);

using EnvironmentLine = std::pair<std::string, std::string>;

// What the report says about the computer, from what it is handed (tests) ...
struct EnvironmentSources {
    bool flatpak = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;  // name, value when set
    std::optional<std::string> cpuinfo;
    std::optional<std::string> os_release;
};
std::vector<EnvironmentLine> environment_lines(const EnvironmentSources& sources);
// ... or from this computer.
std::vector<EnvironmentLine> environment_lines();

// "== This computer ==", the environment, then "== The last N steps ==" and the lines.
std::string problem_report(const std::vector<EnvironmentLine>& environment, const std::vector<std::string>& steps);
std::string problem_report();

// The process's ring (for the report and tests).
Ring& recent();

}  // namespace brevane::diagnostics
