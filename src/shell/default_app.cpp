/*
 * Finds out whether this program is the desktop's default for PDF files on Linux, and makes it so
 * on request. Both requests first rule out Flatpak, then look for the desktop entry whose command
 * and MIME types match the running executable, since its file name is the id that the desktop
 * stores. Reading and setting the default go through xdg-mime, with mimeapps.list handled directly
 * when that command fails. Setting ends by reading the default back, so success means the desktop
 * reports our id. Nothing is cached: each call reads the environment and files anew.
 */
#include "src/shell/default_app.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/shell/file_commands.hpp"

namespace brevane::shell::default_app {

namespace {

process::Options xdg_mime_options() {
    process::Options o;
    o.deadline = std::chrono::seconds(15);
    return o;
}

constexpr std::string_view kPdf = "application/pdf";
constexpr std::string_view kGroup = "[Default Applications]";

// A variable set to the empty string counts as unset, so callers fall through to their default
// path.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return std::nullopt;
    return std::string(v);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// substr clamps the length, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text that is not valid UTF-8 comes back untouched, with its surrounding white space, so such a
// line matches a key or header only if it has none in front.
std::string_view trim(std::string_view s) {
    return text::is_valid_utf8(s) ? text::trim(s) : s;
}

// Keeps empty pieces: "a;b;" gives "a", "b" and "", and empty input gives one empty piece. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// "application/pdf", optional white space, "=": the key of a PDF default line.
std::optional<std::string_view> pdf_default_value(std::string_view trimmed) {
    if (!starts_with(trimmed, kPdf)) return std::nullopt;
    std::string_view rest = trimmed.substr(kPdf.size());
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    // The check for "=" right after the blanks rejects longer types that share the prefix:
    // "application/pdfx=a" stops at "x". For "application/pdf = a.desktop" the result is "
    // a.desktop", still to be trimmed.
    if (i == rest.size() || rest[i] != '=') return std::nullopt;
    return rest.substr(i + 1);
}

// True when the main group of a desktop entry both runs the program and lists the PDF type. If a
// key is repeated, its last line decides.
bool entry_matches(std::string_view content, std::string_view program) {
    bool in_entry = false;
    bool exec_ok = false;
    bool mime_ok = false;
    for (std::string_view raw : text::split_lines(content)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Other groups, such as those for extra actions, can carry their own Exec lines, which
            // must not count.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        if (starts_with(line, "Exec=")) {
            std::string_view value = line.substr(5);
            std::size_t b = value.find_first_not_of(" \t\n\r\f\v");
            std::string_view word;
            if (b != std::string_view::npos) {
                value = value.substr(b);
                // Only the first word matters, without its folder: "Exec=/usr/bin/brevane %U"
                // gives "/usr/bin/brevane", then "brevane".
                word = value.substr(0, value.find_first_of(" \t\n\r\f\v"));
            }
            std::size_t slash = word.rfind('/');
            std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
            exec_ok = ascii_iequal(base, program) || ascii_iequal(base, "brevane");
        } else if (starts_with(line, "MimeType=")) {
            mime_ok = false;
            for (std::string_view piece : split(line.substr(9), ';'))
                if (trim(piece) == kPdf) mime_ok = true;
        }
    }
    return exec_ok && mime_ok;
}

std::string executable_name() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return text::lossy_utf8(exe.filename().native());
}

// mimeapps.list is often a link into a folder of kept settings: write where it points.
fs::path resolve_links(fs::path p) {
    // The hop limit ends a loop of links. A path that does not exist is not a link, so it is
    // returned as the place to create the file.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) return p;
        fs::path target = fs::read_symlink(p, ec);
        if (ec) return p;
        // A relative target is relative to the folder holding the link, not to the working
        // directory.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

}  // namespace

// The shell:: qualifier is needed: without it the name would resolve to this function and recurse
// forever.
bool is_flatpak() { return shell::is_flatpak(); }

std::optional<fs::path> mimeapps_path() {
    if (auto config = env("XDG_CONFIG_HOME")) return fs::path(*config) / "mimeapps.list";
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return fs::path(home) / ".config" / "mimeapps.list";
}

// The order is the search order: the user's own folder comes before the system ones, so a user's
// entry is found first.
std::vector<fs::path> data_dirs() {
    std::vector<fs::path> dirs;
    if (auto data = env("XDG_DATA_HOME")) dirs.emplace_back(*data);
    else if (const char* home = std::getenv("HOME")) dirs.push_back(fs::path(home) / ".local" / "share");
    std::string system = env("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    for (std::string_view part : split(system, ':'))
        if (!part.empty()) dirs.emplace_back(std::string(part));
    return dirs;
}

std::optional<std::string> our_desktop_id(std::string_view program) {
    for (const fs::path& dir : data_dirs()) {
        std::error_code ec;
        fs::directory_iterator it(dir / "applications", ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().native();
            // The size test comes first because size() - 8 would wrap around for a shorter name.
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0) continue;
            auto content = files::read_all(it->path());
            if (!content) continue;
            if (entry_matches(*content, program)) return text::lossy_utf8(name);
        }
    }
    return std::nullopt;
}

std::optional<std::string> our_desktop_id() {
    std::string program = executable_name();
    // An empty name must stop here, since it would equal the empty command of an entry with a bare
    // "Exec=" line.
    if (program.empty()) return std::nullopt;
    return our_desktop_id(program);
}

std::optional<std::string> current_default() {
    auto run = process::run({"xdg-mime", "query", "default", std::string(kPdf)}, xdg_mime_options());
    if (run && run->success()) {
        std::string out = text::lossy_utf8(run->out);
        std::string_view t = text::trim(out);
        // A successful run with no output means that no default is set; the file is not consulted
        // then.
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
    // Reached when xdg-mime could not be run or reported failure.
    auto path = mimeapps_path();
    if (!path) return std::nullopt;
    auto content = files::read_all(*path);
    if (!content) return std::nullopt;
    bool in_group = false;
    for (std::string_view raw : split(*content, '\n')) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.front() == '[') {
            in_group = line == kGroup;
            continue;
        }
        if (!in_group) continue;
        if (auto value = pdf_default_value(line)) {
            for (std::string_view piece : split(*value, ';')) {
                std::string_view p = trim(piece);
                if (!p.empty()) return std::string(p);
            }
            // The first PDF line in the group settles the answer, even when its list is empty.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Returns the whole file with one PDF line in the default group and all other lines kept in order.
// With id "b.desktop", "application/pdf=a.desktop;c.desktop" becomes "application/pdf=b.desktop;",
// so earlier fallbacks in that list are dropped. PDF lines in other groups, such as added
// associations, are left alone.
std::string rewrite_mimeapps(std::string_view content, std::string_view id) {
    const std::string fresh = std::string(kPdf) + "=" + std::string(id) + ";";
    std::vector<std::string> lines;
    if (!content.empty()) {
        std::string_view body = content;
        // Without this, split would yield an extra empty last line and the file would grow by a
        // blank line at each rewrite.
        if (body.back() == '\n') body.remove_suffix(1);
        for (std::string_view l : split(body, '\n')) {
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            lines.emplace_back(l);
        }
    }
    std::vector<std::string> out;
    bool in_group = false, written = false, group_seen = false;
    for (const std::string& line : lines) {
        std::string_view t = trim(line);
        if (t.empty()) {
            out.push_back(line);
        } else if (t.front() == '[') {
            // The group is ending without a PDF line, so ours must go in before the next header.
            if (in_group && !written) {
                out.push_back(fresh);
                written = true;
            }
            in_group = t == kGroup;
            if (in_group) group_seen = true;
            out.push_back(line);
        } else if (in_group && pdf_default_value(t)) {
            // The first PDF line is replaced in place; later duplicates are dropped.
            if (!written) {
                out.push_back(fresh);
                written = true;
            }
        } else {
            out.push_back(line);
        }
    }
    // The group ran to the end of the file, so no following header triggered the insertion.
    if (in_group && !written) {
        out.push_back(fresh);
    } else if (!group_seen && !written) {
        // A blank line separates the new group from earlier text, unless the file is empty or
        // already ends with one.
        if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
        out.emplace_back(kGroup);
        out.push_back(fresh);
    }
    std::string result;
    for (const std::string& l : out) {
        result += l;
        result += '\n';
    }
    return result;
}

std::expected<void, std::string> make_default_linux() {
    auto id = our_desktop_id();
    if (!id) return std::unexpected(std::string("Brevane's desktop entry could not be found"));
    auto run = process::run({"xdg-mime", "default", *id, std::string(kPdf)}, xdg_mime_options());
    if (!run || !run->success()) {
        auto path = mimeapps_path();
        if (!path) return std::unexpected(std::string("No configuration folder"));
        // The links are followed before writing because a rename onto the link would replace the
        // link itself and leave the file behind it unchanged.
        const fs::path target = resolve_links(*path);
        std::string content = files::read_all(target).value_or(std::string());
        std::error_code ec;
        if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(files::describe_errno(ec.value()));
        // Through a sibling temporary and a rename: a failed write never leaves the
        // user's associations cut short.
        auto written = files::write_atomic(target, rewrite_mimeapps(content, *id));
        if (!written) return std::unexpected(written.error());
    }
    // Checked after either route, as another setting may still take precedence over the one just
    // written. No default at all also differs from our id and so counts as failure.
    if (current_default() != id)
        return std::unexpected(std::string("Your desktop still lists another application as the default"));
    return {};
}

// A null isDefault means the answer cannot be known, as opposed to false, where another
// application or none is the default. canSet is true only once our desktop entry has been found,
// because setting needs its id.
json::Value status() {
    if (is_flatpak()) return json::object({{"kind", "flatpak"}, {"isDefault", nullptr}, {"canSet", false}});
    auto id = our_desktop_id();
    if (!id) return json::object({{"kind", "linux"}, {"isDefault", nullptr}, {"canSet", false}});
    auto now = current_default();
    return json::object({{"kind", "linux"}, {"isDefault", now == id}, {"canSet", true}});
}

Outcome default_pdf_app_status() { return answer(status()); }

Outcome make_default_pdf_app() {
    if (is_flatpak()) return reject("Not possible from inside a Flatpak");
    auto made = make_default_linux();
    if (!made) return reject(made.error());
    return answer("done");
}

}  // namespace brevane::shell::default_app
