/*
 * Brings the library's index into line with the PDF files that lie under its root folder. walk()
 * collects what is on disk into a Found, and rescan() then removes entries whose file has left,
 * raises the version of changed files and adds new ones. The index is saved before the records of
 * single documents are touched. A file or folder that could not be read is kept apart from one
 * that is gone, so a passing fault does not remove documents.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "share/library/library.hpp"

namespace brevane::share::library {

namespace {

// All paths here are relative to the root and joined with '/', the same form as the path of an
// index entry.
struct Found {
    std::map<std::string, FileStat> files;
    // Folders that could not be listed and files that could not be examined (other than
    // being gone): their documents keep their entries unchanged.
    std::set<std::string> unlisted;
    std::set<std::string> unknown;
};

bool ends_with_pdf(std::string_view name) {
    return name.size() >= 4 && text::equal_ignoring_ascii_case(name.substr(name.size() - 4), ".pdf");
}

// Returns false when the folder itself cannot be listed.
bool walk(int dirfd, const std::string& prefix, Found& found) {
    // fdopendir takes over the descriptor, and closedir closes it. As the failure branch closes it
    // too, the caller must not.
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        // System calls need the name's exact bytes; the index gets the UTF-8 form.
        const std::string raw = e->d_name;
        const std::string name = text::lossy_utf8(raw);
        // Skipping "." and ".." keeps the recursion from running in circles. Hidden files go too,
        // among them the temporaries named by saving_name.
        if (name.empty() || name.front() == '.') continue;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        unsigned char type = e->d_type;
        // Some file systems do not report a type, so it is looked up. Whatever is neither file nor
        // folder becomes DT_LNK, which no branch below takes.
        if (type == DT_UNKNOWN) {
            struct ::stat st {};
            if (::fstatat(::dirfd(d), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            if (!ends_with_pdf(name)) continue;
            struct ::stat st {};
            if (::fstatat(::dirfd(d), raw.c_str(), &st, 0) == 0) found.files[rel] = from_stat(st);
            else if (errno != ENOENT) found.unknown.insert(rel);
        } else if (type == DT_DIR) {
            const int sub = ::openat(::dirfd(d), raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // A folder that has just vanished is truly gone, so its documents may leave the
                // index. Any other error only means that its content is not known.
                if (errno != ENOENT) found.unlisted.insert(rel);
                continue;
            }
            if (!walk(sub, rel, found)) found.unlisted.insert(rel);
        }
    }
    ::closedir(d);
    return true;
}

// Tests each parent folder from the top: for "a/b/c.pdf" first "a", then "a/b".
bool under(const std::string& path, const std::set<std::string>& folders) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (folders.count(path.substr(0, slash))) return true;
    return false;
}

}  // namespace

// True means the index changed.
std::expected<bool, CommandError> Library::rescan() {
    const int rfd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Found found;
    // A folder that cannot be listed (gone, unmounted, no permission) changes nothing.
    if (rfd < 0 || !walk(rfd, "", found)) return false;
    const std::size_t before = index_.docs.size();
    std::vector<std::string> gone, touched;
    std::erase_if(index_.docs, [&](const auto& kv) {
        const std::string& p = kv.second.path;
        if (found.files.count(p) || found.unknown.count(p) || under(p, found.unlisted)) return false;
        gone.push_back(kv.first);
        return true;
    });
    // Built after the removals, so it lists only entries that stay.
    std::map<std::string, std::string> by_path;
    for (const auto& [id, e] : index_.docs) by_path[e.path] = id;
    bool changed = index_.docs.size() != before;
    for (const auto& [path, st] : found.files) {
        const auto known = by_path.find(path);
        if (known != by_path.end()) {
            Entry& e = index_.docs[known->second];
            // The content is not read: equal size and modification time count as unchanged.
            if (e.size == st.size && e.mtime_ms == st.mtime_ms) continue;
            e.size = st.size;
            e.mtime_ms = st.mtime_ms;
            ++e.version;
            // A change found on disk has no known author.
            e.updated_by.reset();
            e.updated_at = now(*clock_);
            note_version(known->second,
                         HistoryEntry{e.version, std::nullopt, now(*clock_), st.size, "disk", std::nullopt, false, false});
            touched.push_back(known->second);
            changed = true;
        } else {
            // Entries are matched by path alone, so a renamed file loses its old entry and gets a
            // new id. The counter rises before use: from 4 the next id is "d5".
            const std::string id = "d" + std::to_string(++index_.next);
            index_.docs[id] = Entry{path, 1, std::nullopt, std::nullopt, st.size, st.mtime_ms};
            // A new file is dated by its own modification time, a changed one by the time of the
            // scan.
            note_version(id, HistoryEntry{1, std::nullopt, time_text(st.mtime_ms), st.size, "found", std::nullopt,
                                          false, false});
            touched.push_back(id);
            changed = true;
        }
    }
    if (changed)
        if (auto saved = save_index(); !saved) return std::unexpected(saved.error());
    // A document that left keeps its history and versions, but no entry to come back with.
    for (const auto& id : gone) drop_record(id);
    // Reached only once the index is saved; a failed save returns before any record is dropped or
    // kept.
    for (const auto& id : touched) keep_record(id);
    return changed;
}

}  // namespace brevane::share::library
