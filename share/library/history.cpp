/*
 * Keeps each document's version history as a JSON file and answers questions about it together
 * with the folder of kept older versions. note_version() loads, amends and rewrites the record
 * list, while history() merges that list with the kept files and the index entry, which decides
 * what is current. read_version() and markup_of_version() fetch the contents belonging to one
 * version number. prune() trims a versions folder down to its highest numbers.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/files.hpp"
#include "base/text.hpp"
#include "share/library/library.hpp"

namespace brevane::share::library {

namespace {

using json::Value;

Value record_value(const HistoryEntry& h) {
    return json::object({{"version", Value(h.version)},
                         {"saved_by", h.saved_by ? Value(*h.saved_by) : Value()},
                         {"saved_at", h.saved_at ? Value(*h.saved_at) : Value()},
                         {"size", Value(h.size)},
                         {"kind", Value(h.kind)},
                         {"restored_from", h.restored_from ? Value(*h.restored_from) : Value()},
                         {"current", Value(h.current)},
                         {"available", Value(h.available)}});
}

struct Loaded {
    std::vector<HistoryEntry> records;
    bool damaged = false;  // there, but unreadable or not parsed
};

Loaded load(const fs::path& file) {
    auto text = files::read_all(file);
    if (!text) {
        struct ::stat st {};
        // Only a path that does not exist counts as an empty history. lstat does not follow links,
        // so a dangling symlink is still there and is reported as damaged.
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return {};
        return {{}, true};
    }
    auto records = read_history(*text);
    if (!records) return {{}, true};
    return {std::move(*records), false};
}

// Kept-file names "<n>.pdf": n an unsigned decimal, "+" and leading zeros allowed.
std::optional<std::uint64_t> kept_pdf_number(std::string_view name) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".pdf") return std::nullopt;
    return parse_u64(name.substr(0, name.size() - 4));
}

}  // namespace

std::string write_history(const std::vector<HistoryEntry>& records) {
    json::Array list;
    list.reserve(records.size());
    for (const auto& r : records) list.push_back(record_value(r));
    return json::write_pretty(Value(std::move(list)));
}

std::expected<std::vector<HistoryEntry>, std::string> read_history(std::string_view text) {
    auto v = wire::parse_text<std::vector<HistoryEntry>>(
        text, [](wire::TextCursor& c) -> wire::Read<std::vector<HistoryEntry>> {
            std::vector<HistoryEntry> out;
            if (auto r = wire::read_into(c, out); !r) return std::unexpected(r.error());
            return out;
        });
    if (!v) return std::unexpected(v.error().text());
    return std::move(*v);
}

fs::path Library::history_file(std::string_view id) const {
    return meta() / "history" / (file_form(id) + ".json");
}

fs::path Library::versions_dir(std::string_view id) const { return meta() / "versions" / file_form(id); }

// A damaged file reads as an empty list here; the flag that tells it from a missing one is
// dropped.
std::vector<HistoryEntry> Library::load_history(std::string_view id) const {
    return load(history_file(id)).records;
}

// Puts the record at the end of the document's list, replacing any earlier one with the same
// version number. When a damaged file cannot be set aside, nothing is written and the record is
// dropped.
void Library::note_version(std::string_view id, HistoryEntry record) {
    const fs::path file = history_file(id);
    Loaded loaded = load(file);
    // A damaged history is kept aside rather than replaced by a one-record list.
    if (loaded.damaged && !set_aside(file, *clock_)) return;
    auto& list = loaded.records;
    std::erase_if(list, [&](const HistoryEntry& h) { return h.version == record.version; });
    // Both flags depend on the index and the versions folder at the time of asking, so they are
    // stored as false and history() works them out afresh.
    record.current = false;
    record.available = false;
    list.push_back(std::move(record));
    // New records go to the end, so the surplus is cut from the front, where the longest-standing
    // ones are.
    if (list.size() > kHistoryLimit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
    WriteRules rules;
    rules.floor = &root_;
    (void)write_atomically(file, write_history(list), rules);
}

// Builds the list in a map keyed by version, so each number appears once. Saved records go in
// first, kept files fill in numbers without a record, and the current version is added from the
// index if still absent.
std::expected<std::vector<HistoryEntry>, CommandError> Library::history(std::string_view id) const {
    const auto it = index_.docs.find(std::string(id));
    if (it == index_.docs.end()) return std::unexpected(not_found());
    const Entry& entry = it->second;
    const std::uint64_t c = entry.version;
    std::map<std::uint64_t, HistoryEntry> by_version;
    for (auto& h : load_history(id))
        if (h.version <= c) by_version[h.version] = std::move(h);  // the one nearest the end stands
    const fs::path versions = versions_dir(id);
    if (DIR* d = ::opendir(versions.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = text::lossy_utf8(e->d_name);
            const auto n = kept_pdf_number(name);
            // A saved record outranks the bare file, which can supply only a number and a size.
            if (!n || by_version.count(*n)) continue;
            HistoryEntry h;
            h.version = *n;
            struct ::stat st {};
            // The name is resolved against the open directory, using the raw bytes rather than the
            // lossy UTF-8 copy, which may differ. If the call fails the entry is still listed,
            // with its size left at the default.
            if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) h.size = static_cast<std::uint64_t>(st.st_size);
            by_version[*n] = std::move(h);
        }
        ::closedir(d);
    }
    // Guarantees that the current version is listed even when the history is missing or damaged.
    // Only version 1 is marked "found"; a later one gets an empty kind.
    if (!by_version.count(c)) {
        HistoryEntry h;
        h.version = c;
        h.saved_by = entry.updated_by;
        h.saved_at = entry.updated_at ? entry.updated_at : row(it->first, entry).modified;
        h.size = entry.size;
        h.kind = c == 1 ? "found" : "";
        by_version[c] = std::move(h);
    }
    std::vector<HistoryEntry> out;
    out.reserve(by_version.size());
    // The map runs in ascending order, so walking it backwards lists the highest version first.
    for (auto r = by_version.rbegin(); r != by_version.rend(); ++r) {
        HistoryEntry h = std::move(r->second);
        h.current = h.version == c;
        if (h.current) {
            h.available = true;
            // The index's size replaces whatever the saved record said about the current version.
            h.size = entry.size;
        } else {
            struct ::stat st {};
            // Tests the same plain decimal name that read_version() opens. A file called "007.pdf"
            // is listed as version 7, but counts as available only if "7.pdf" exists too.
            h.available = ::stat((versions / (std::to_string(h.version) + ".pdf")).c_str(), &st) == 0;
        }
        out.push_back(std::move(h));
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, CommandError> Library::read_version(std::string_view id,
                                                                             std::uint64_t version) const {
    const auto it = index_.docs.find(std::string(id));
    if (it == index_.docs.end()) return std::unexpected(not_found());
    // The current version comes from the document itself through read(); only other numbers are
    // looked up in the versions folder.
    if (version == it->second.version) {
        auto doc = read(id);
        if (!doc) return std::unexpected(doc.error());
        return std::move(doc->bytes);
    }
    auto text = files::read_all(versions_dir(id) / (std::to_string(version) + ".pdf"));
    if (!text)
        return std::unexpected(CommandError::make(CommandError::Kind::NotFound,
                                                  Said("share.history.gone").with("version", version),
                                                  "version " + std::to_string(version) + " is no longer kept"));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Gives nothing alike for a file that cannot be read, does not parse or holds something other than
// an array, so callers cannot tell these cases apart.
std::optional<json::Array> Library::markup_of_version(std::string_view id, std::uint64_t version) const {
    auto text = files::read_all(versions_dir(id) / (std::to_string(version) + ".markup.json"));
    if (!text) return std::nullopt;
    auto v = json::parse(*text, json::ParseOptions{json::Duplicates::LastWins, true, 127});
    if (!v || !v->is_array()) return std::nullopt;
    return std::move(v->as_array());
}

// Deletes files whose leading number is below the kKeptVersions-th highest. Numbers are counted
// once each, so "6.pdf" and "6.markup.json" share one place and stay or go together. Names that do
// not start with a number before the first dot are left alone.
void prune(const fs::path& versions) {
    DIR* d = ::opendir(versions.c_str());
    if (!d) return;
    std::vector<std::pair<std::uint64_t, std::string>> counted;
    while (const dirent* e = ::readdir(d)) {
        const std::string raw = e->d_name;
        const std::string name = text::lossy_utf8(raw);
        const auto n = parse_u64(std::string_view(name).substr(0, name.find('.')));
        // The raw name is kept for unlinkat, as the lossy copy might not match the file on disk.
        // Collecting names first also avoids removing entries while readdir is still walking the
        // folder.
        if (n) counted.emplace_back(*n, raw);
    }
    std::set<std::uint64_t, std::greater<>> numbers;
    for (const auto& [n, name] : counted) numbers.insert(n);
    if (numbers.size() >= kKeptVersions) {
        // The set is in descending order, so this is the lowest number to keep. With a limit of 3
        // and numbers 9, 8, 6 and 5, t is 6 and only the files of 5 go.
        const std::uint64_t t = *std::next(numbers.begin(), static_cast<std::ptrdiff_t>(kKeptVersions - 1));
        for (const auto& [n, name] : counted)
            if (n < t) ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

}  // namespace brevane::share::library
