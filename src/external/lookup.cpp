/*
 * Finds external programs by listing candidate paths around the running executable and the app
 * prefix, then testing them for existence or starting them with a short probe. The places searched
 * sit in one guarded value that lookups copy, so tests can redirect them. Two answers are
 * remembered: the tesseract that ran, and whether the host's scanimage answers. Changing the
 * places does not clear these; reset_lookup_for_testing does. The tesseract chosen also decides
 * where its data folder is sought first.
 */
#include "src/external/lookup.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/process.hpp"
#include "base/text.hpp"

namespace brevane::external {

namespace fs = std::filesystem;

namespace {

// Guards places_value, and is held only to copy or replace it, not during a probe or file access.
std::mutex places_mutex;
LookupPlaces places_value;

LookupPlaces places() {
    std::lock_guard lock(places_mutex);
    return places_value;
}

// Both are empty when the executable is unknown; parent is set only when dir is.
struct ExeFolders {
    std::optional<fs::path> dir;     // the executable's folder
    std::optional<fs::path> parent;  // that folder's parent
};

// For "/opt/app/bin/tool" dir is "/opt/app/bin" and parent "/opt/app". For "/tool" dir is "/" and
// parent stays empty, because the root is its own parent.
ExeFolders exe_folders() {
    LookupPlaces p = places();
    ExeFolders out;
    if (p.executable_unknown) return out;
    fs::path exe;
    if (p.executable) {
        exe = *p.executable;
    } else {
        std::error_code ec;
        // A link that cannot be read means an unknown executable, not an error; the lookups then
        // go on without these folders.
        exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return out;
    }
    if (!exe.has_parent_path() || exe.parent_path() == exe) return out;
    out.dir = exe.parent_path();
    if (out.dir->has_parent_path() && out.dir->parent_path() != *out.dir) out.parent = out.dir->parent_path();
    return out;
}

// Any kind of entry counts; links are followed, so a broken link does not exist.
bool entry_exists(const fs::path& p) {
    // The error_code form keeps a failed lookup from throwing; a missing path simply gives false.
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::status(p, ec));
}

std::string as_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Guards tesseract_resolved, which is set only once a candidate has run. A failed search is not
// stored, so the next call probes again.
std::mutex tesseract_mutex;
std::optional<std::string> tesseract_resolved;

// Here both yes and no are remembered; empty means not asked yet.
std::mutex scanimage_mutex;
std::optional<bool> scanimage_available;

// A program that cannot be started gives false, just like one that fails.
bool run_ok(const std::vector<std::string>& argv) {
    auto r = process::run(argv, probe_options());
    return r && r->success();
}

}  // namespace

process::Options probe_options() {
    process::Options o;
    o.deadline = kProbeDeadline;
    return o;
}

// By the rule in the header, 5 MiB gets 1 + 5 = 6 minutes, and from 19 MiB on the limit of 20
// holds.
std::chrono::milliseconds ghostscript_deadline(std::size_t input_bytes) {
    return process::scaled_deadline(input_bytes, std::chrono::minutes(1), std::chrono::minutes(1),
                                    std::chrono::minutes(20));
}

// Replaces the whole set: a field the caller leaves alone returns to its default.
void set_lookup_places(LookupPlaces p) {
    std::lock_guard lock(places_mutex);
    places_value = std::move(p);
}

void reset_lookup_for_testing() {
    set_lookup_places({});
    {
        // Each lock is released before the next is taken, so no two of these mutexes are held
        // together.
        std::lock_guard lock(tesseract_mutex);
        tesseract_resolved.reset();
    }
    std::lock_guard lock(scanimage_mutex);
    scanimage_available.reset();
}

// The order is the priority. For "qpdf" and an executable "/opt/app/bin/tool":
// "/opt/app/bin/binaries/qpdf", "/opt/app/bin/resources/binaries/qpdf",
// "/opt/app/Resources/binaries/qpdf", "/opt/app/bin/qpdf", then "/app/bin/qpdf" with the default
// prefix. Only the last is left when the executable is unknown.
std::vector<fs::path> bundled_binary_candidates(std::string_view name) {
    const ExeFolders f = exe_folders();
    const fs::path n{std::string(name)};
    std::vector<fs::path> out;
    if (f.dir) {
        out.push_back(*f.dir / "binaries" / n);
        out.push_back(*f.dir / "resources" / "binaries" / n);
    }
    if (f.parent) out.push_back(*f.parent / "Resources" / "binaries" / n);
    if (f.dir) out.push_back(*f.dir / n);
    out.push_back(places().app_prefix / "bin" / n);
    return out;
}

// Existence is enough here; nothing is started, unlike in tesseract_binary.
std::string resolve_bundled_binary(std::string_view name) {
    for (const auto& c : bundled_binary_candidates(name)) {
        if (entry_exists(c)) return as_text(c);
    }
    return std::string(name);
}

bool binary_runs(std::string_view program) { return run_ok({std::string(program), "--version"}); }

std::vector<std::string> tesseract_candidates() {
    std::vector<std::string> out;
    for (const auto& c : bundled_binary_candidates("tesseract")) out.push_back(as_text(c));
    // The bare name comes last, so a bundled copy that runs wins over one on the search path.
    out.emplace_back("tesseract");
    return out;
}

std::string tesseract_binary() {
    {
        std::lock_guard lock(tesseract_mutex);
        if (tesseract_resolved) return *tesseract_resolved;
    }
    // Probed without the lock: racing first calls both probe, and the first answer stored stays.
    for (const auto& c : tesseract_candidates()) {
        if (!binary_runs(c)) continue;
        std::lock_guard lock(tesseract_mutex);
        if (!tesseract_resolved) tesseract_resolved = c;
        return c;
    }
    // Not stored. The caller still gets a name to start, and its failure to start then gives the
    // error.
    return "tesseract";
}

std::optional<std::string> bundled_tessdata_dir() {
    std::vector<fs::path> candidates;
    const fs::path program{tesseract_binary()};
    // Data beside the chosen program is preferred. A bare name has no folder and is skipped, or
    // "tessdata" would be sought in the current directory.
    if (!program.parent_path().empty()) candidates.push_back(program.parent_path() / "tessdata");
    const ExeFolders f = exe_folders();
    if (f.dir) {
        candidates.push_back(*f.dir / "tessdata");
        candidates.push_back(*f.dir / "resources" / "tessdata");
        candidates.push_back(*f.dir / "binaries" / "tessdata");
        candidates.push_back(*f.dir / "resources" / "binaries" / "tessdata");
    }
    if (f.parent) {
        candidates.push_back(*f.parent / "Resources" / "tessdata");
        candidates.push_back(*f.parent / "Resources" / "binaries" / "tessdata");
        candidates.push_back(*f.parent / "share" / "tessdata");
    }
    candidates.push_back(places().app_prefix / "share" / "tessdata");
    for (const auto& c : candidates) {
        if (is_folder(c)) return as_text(c);
    }
    return std::nullopt;
}

bool host_scanimage_available() {
    // Concurrent first calls wait here for the one probe.
    std::lock_guard lock(scanimage_mutex);
    // flatpak-spawn with "--host" runs the command outside the sandbox, so the result speaks for
    // the host.
    if (!scanimage_available) scanimage_available = run_ok({"flatpak-spawn", "--host", "scanimage", "--version"});
    return *scanimage_available;
}

bool inside_flatpak() {
    if (entry_exists(places().flatpak_info)) return true;
    const char* id = std::getenv("FLATPAK_ID");
    return id != nullptr && text::is_valid_utf8(id);
}

// The sandbox test comes first, so outside Flatpak the host is not probed. Callers must put
// leading_args before their own arguments, or flatpak-spawn would not see the program name in its
// place.
ProcessSpec scanimage_command() {
    if (inside_flatpak() && host_scanimage_available()) return {"flatpak-spawn", {"--host", "scanimage"}};
    return {"scanimage", {}};
}

// Nothing is remembered: each call starts one or two probes, and the first name that runs wins.
std::optional<std::string> check_libreoffice() {
    for (const char* name : {"libreoffice", "soffice"}) {
        if (run_ok({name, "--version"})) return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> check_onlyoffice() {
    for (const char* name : {"onlyoffice-desktopeditors", "desktopeditors", "DesktopEditors"}) {
        auto r = process::run({name, "--help"}, probe_options());
        // Output proves that the program started, so a failing status after "--help" still counts.
        // A silent failure does not.
        if (r && (r->success() || !r->out.empty())) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace brevane::external
