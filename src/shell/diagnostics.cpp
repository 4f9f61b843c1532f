/*
 * Stamps progress notes with the milliseconds since the first one, keeps the latest in memory, can
 * also write them to a log file, and joins them with facts about the computer into a text report.
 * A note is formatted once, then goes to the log descriptor and after that to the ring, each
 * behind its own mutex. The first note fixes both the start time and whether there is a log, so
 * the environment switch has to be set before it.
 */
#include "src/shell/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::diagnostics {

namespace {

namespace fs = std::filesystem;

// Same text as kAppVersion in file_commands.hpp; the two are separate constants, so change them
// together.
constexpr const char* kVersion = "2.5.0";

std::int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// Set once by the first note; later notes are stamped from it.
std::int64_t start_ms(std::int64_t now) {
    // Initialisation of a function-local static is thread-safe: when first notes race, one
    // caller's time wins and the others get that value, whatever they passed in.
    static const std::int64_t start = now;
    return start;
}

struct Log {
    int fd = -1;
    std::mutex mutex;
};

// Opened (or not) once, at the first note.
Log& log() {
    // Allocated and never freed, so notes from late destructors or threads still running at exit
    // find it intact. When diagnostics are off or the open fails, fd stays -1 and note() skips the
    // file for the rest of the process.
    static Log* log = [] {
        auto* l = new Log;
        if (wanted()) l->fd = open_log(log_path());
        return l;
    }();
    return *log;
}

std::optional<std::string> read_text(const char* path) {
    auto bytes = files::read_all(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

// Short stamps are padded on the left: 42 with stage "open" and detail "a.pdf" gives six spaces,
// then "42ms", two spaces and "open: a.pdf". A stamp of more than eight digits is kept whole and
// shifts the line; an empty detail drops the colon too.
std::string line(std::uint64_t stamp_ms, std::string_view stage, std::string_view detail) {
    std::string stamp = std::to_string(stamp_ms);
    std::string out;
    out.reserve(12 + stage.size() + detail.size());
    if (stamp.size() < 8) out.append(8 - stamp.size(), ' ');
    out += stamp;
    out += "ms  ";
    out += stage;
    if (!detail.empty()) {
        out += ": ";
        out += detail;
    }
    return out;
}

void Ring::push(std::string l) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) lines_.pop_front();
    lines_.push_back(std::move(l));
}

std::vector<std::string> Ring::snapshot() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

Ring& recent() {
    static Ring* ring = new Ring;
    return *ring;
}

void note(std::string_view stage, std::string_view detail) {
    try {
        const std::int64_t now = now_ms();
        const std::int64_t start = start_ms(now);
        // A time before the start, from a clock set back or a racing first note, counts as 0; the
        // plain difference would be negative and wrap to a huge unsigned stamp. With start 1000
        // and now 1250 the stamp is 250.
        const std::uint64_t stamp = now > start ? static_cast<std::uint64_t>(now - start) : 0;
        std::string text = line(stamp, stage, detail);
        Log& file = log();
        if (file.fd >= 0) {
            std::string with_end = text + "\n";
            std::lock_guard lock(file.mutex);
            // One write per line, so lines from different threads never interleave.
            [[maybe_unused]] ssize_t n = ::write(file.fd, with_end.data(), with_end.size());
        }
        recent().push(std::move(text));
    } catch (...) {
        // A note must never take its caller down.
    }
}

bool wanted() {
    const char* v = std::getenv("BREVANE_DIAGNOSTICS");
    if (v == nullptr) return false;
    std::string_view s(v);
    return s == "1" || s == "yes" || s == "true";
}

fs::path log_path() {
    fs::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] != '\0') data = xdg;
    else if (home != nullptr) data = fs::path(home) / ".local" / "share";
    else data = files::system_temp_dir();
    return data / "brevane" / "diagnostics.log";
}

int open_log(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // O_NOFOLLOW: a link planted at the log's name must not send our truncation elsewhere.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0666);
}

// Matches key as a plain prefix and stops at the first match: if that line has no colon the answer
// is nullopt, even when a later line would fit. For key "model name", the line "model name : X1"
// gives "X1".
std::optional<std::string> field(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view l = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (l.starts_with(key)) {
            std::size_t colon = l.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            return std::string(text::trim(l.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::vector<EnvironmentLine> environment_lines(const EnvironmentSources& sources) {
    std::vector<EnvironmentLine> out;
    out.emplace_back("Brevane", kVersion);
    out.emplace_back("platform", "linux");
    out.emplace_back("flatpak", sources.flatpak ? "yes" : "no");
    for (const auto& [name, value] : sources.variables) {
        if (value) out.emplace_back(name, *value);
    }
    if (sources.cpuinfo) {
        if (auto model = field(*sources.cpuinfo, "model name")) out.emplace_back("cpu", *model);
        if (auto flags = field(*sources.cpuinfo, "flags")) {
            std::istringstream in(*flags);
            std::vector<std::string> all{std::istream_iterator<std::string>(in), {}};
            std::string features;
            for (const char* wanted_flag : {"sse3", "ssse3", "sse4_1", "sse4_2", "popcnt", "avx", "avx2"}) {
                // Whole words are compared, so avx2 does not count as avx, nor ssse3 as sse3. The
                // outer list sets the output order, and the break keeps a repeated flag from being
                // added twice.
                for (const auto& w : all) {
                    if (w == wanted_flag) {
                        if (!features.empty()) features += ' ';
                        features += wanted_flag;
                        break;
                    }
                }
            }
            // Added with an empty value when none of the listed flags was found; without a flags
            // line the entry is absent.
            out.emplace_back("cpu features", features);
        }
    }
    if (sources.os_release) {
        for (std::string_view l : text::split_lines(*sources.os_release)) {
            if (l.size() > 11 && l.starts_with("PRETTY_NAME=")) {
                while (l.starts_with("PRETTY_NAME=")) l.remove_prefix(12);
                while (l.starts_with('"')) l.remove_prefix(1);
                while (l.ends_with('"')) l.remove_suffix(1);
                out.emplace_back("os", std::string(l));
                break;
            }
        }
    }
    return out;
}

std::vector<EnvironmentLine> environment_lines() {
    EnvironmentSources sources;
    struct stat st{};
    sources.flatpak = ::stat("/.flatpak-info", &st) == 0;
    for (const char* name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WEBKIT_DISABLE_COMPOSITING_MODE",
                             "GDK_BACKEND", "LIBGL_ALWAYS_SOFTWARE", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        std::optional<std::string> value;
        // A value that is not valid UTF-8 is treated as unset, so it never reaches the report
        // text.
        if (v != nullptr && text::is_valid_utf8(v)) value = v;
        sources.variables.emplace_back(name, value);
    }
    sources.cpuinfo = read_text("/proc/cpuinfo");
    sources.os_release = read_text("/etc/os-release");
    return environment_lines(sources);
}

std::string problem_report(const std::vector<EnvironmentLine>& environment, const std::vector<std::string>& steps) {
    std::string out = "== This computer ==\n";
    for (const auto& [key, value] : environment) out += key + ": " + value + "\n";
    out += "\n== The last " + std::to_string(steps.size()) + " steps ==\n";
    for (const auto& s : steps) out += s + "\n";
    return out;
}

std::string problem_report() { return problem_report(environment_lines(), recent().snapshot()); }

}  // namespace brevane::diagnostics
