/*
 * Keeps a folder of PDF documents under stable ids, with an in-memory index that is mirrored to
 * disk. Opening loads that index, or rebuilds it from the per-document records, and then rescans
 * the folder. Adding and saving first write the document's bytes, then measure the file, change
 * the index and store it. If storing fails they try to undo the change, and history and records
 * are written only after it succeeds. Reading and saving reach a file through directory handles
 * taken one path piece at a time, so index, path checks and file access all rely on the same
 * relative path.
 */
#include "share/library/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::share::library {

namespace {

using json::Value;

// An absent string is written as null, which as_opt_string reads back as absent, so an entry
// survives a round trip unchanged.
Value opt_string(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// Walks a parsed object whose repeated members were kept: the reader of "index.json".
std::expected<std::uint64_t, std::string> as_u64(const Value& v, std::string_view what) {
    // Only the unsigned kind passes. Any other kind is an error naming what was expected, so a bad
    // number is reported and not converted.
    if (v.kind() == Value::Kind::Unsigned) return v.as_unsigned();
    return std::unexpected(json::fault::invalid_type(json::fault::describe(v), what));
}

std::expected<std::optional<std::string>, std::string> as_opt_string(const Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>(v.as_string());
    return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "a string"));
}

// Fields may come in any order. Each known key is turned into its position in keys, which picks
// both the seen flag and the switch case, so the order of keys and the case numbers must be
// changed together.
std::expected<Entry, std::string> read_entry(const Value& v) {
    if (!v.is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(v), "struct Entry"));
    Entry e;
    bool seen[6] = {};
    static constexpr std::string_view keys[6] = {"path", "version", "updated_by", "updated_at", "size", "mtime_ms"};
    for (const auto& [key, value] : v.as_object()) {
        const auto at = std::find(std::begin(keys), std::end(keys), key);
        // Unknown members are skipped, so an index holding extra fields still loads. They are not
        // kept and disappear at the next write.
        if (at == std::end(keys)) continue;
        const auto i = static_cast<std::size_t>(at - std::begin(keys));
        // The parser was told to keep repeated members, so a repeat arrives here as a second pass
        // over the same key and is refused instead of silently overwriting the first.
        if (seen[i]) return std::unexpected(json::fault::duplicate_field(key));
        seen[i] = true;
        switch (i) {
        case 0:
            if (!value.is_string())
                return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "a string"));
            e.path = value.as_string();
            break;
        case 1: {
            auto n = as_u64(value, "u64");
            if (!n) return std::unexpected(n.error());
            e.version = *n;
            break;
        }
        // Both members share one path because either may be null or a string. Being optional, they
        // are also left out of the required check after the loop.
        case 2:
        case 3: {
            auto s = as_opt_string(value);
            if (!s) return std::unexpected(s.error());
            (i == 2 ? e.updated_by : e.updated_at) = std::move(*s);
            break;
        }
        case 4: {
            auto n = as_u64(value, "u64");
            if (!n) return std::unexpected(n.error());
            e.size = *n;
            break;
        }
        // A time may arrive in either integer kind. An unsigned one is taken only up to INT64_MAX,
        // since a larger value would turn negative in the cast.
        case 5:
            if (value.kind() == Value::Kind::Signed) e.mtime_ms = value.as_signed();
            else if (value.kind() == Value::Kind::Unsigned && value.as_unsigned() <= INT64_MAX)
                e.mtime_ms = static_cast<std::int64_t>(value.as_unsigned());
            else return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "i64"));
            break;
        }
    }
    // Positions 0, 1, 4 and 5 are path, version, size and mtime_ms. An entry without one of them
    // fails, and read_index then fails as a whole.
    for (std::size_t i : {0u, 1u, 4u, 5u})
        if (!seen[i]) return std::unexpected(json::fault::missing_field(keys[i]));
    return e;
}

}  // namespace

// Documents come out in the map's byte order, so "d10" stands before "d2", and equal indexes give
// equal text. The same form serves for the full index and for the one-document records.
std::string write_index(const Index& index) {
    json::Object docs;
    for (const auto& [id, e] : index.docs) {
        docs.emplace_back(id, json::object({{"path", Value(e.path)},
                                            {"version", Value(e.version)},
                                            {"updated_by", opt_string(e.updated_by)},
                                            {"updated_at", opt_string(e.updated_at)},
                                            {"size", Value(e.size)},
                                            {"mtime_ms", Value::from_signed(e.mtime_ms)}}));
    }
    return json::write_pretty(json::object({{"next", Value(index.next)}, {"docs", Value(std::move(docs))}}));
}

// Both members may be missing: next then stays 0 and docs stays empty. A repeated "next" or "docs"
// is an error, and one bad entry rejects the whole text, so a caller never gets a partly read
// index.
std::expected<Index, std::string> read_index(std::string_view text) {
    // Repeated members must be kept here, or the duplicate checks in this function and in
    // read_entry would have nothing to find.
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false, 127});
    if (!v) return std::unexpected(v.error().text());
    if (!v->is_object()) return std::unexpected(json::fault::invalid_type(json::fault::describe(*v), "struct Index"));
    Index index;
    bool seen_next = false, seen_docs = false;
    for (const auto& [key, value] : v->as_object()) {
        if (key == "next") {
            if (seen_next) return std::unexpected(json::fault::duplicate_field("next"));
            seen_next = true;
            auto n = as_u64(value, "u64");
            if (!n) return std::unexpected(n.error());
            index.next = *n;
        } else if (key == "docs") {
            if (seen_docs) return std::unexpected(json::fault::duplicate_field("docs"));
            seen_docs = true;
            if (!value.is_object())
                return std::unexpected(json::fault::invalid_type(json::fault::describe(value), "a map"));
            for (const auto& [id, entry] : value.as_object()) {
                auto e = read_entry(entry);
                if (!e) return std::unexpected(e.error());
                index.docs[id] = std::move(*e);  // a repeated id: the later one stands
            }
        }
    }
    return index;
}

// The marker may start anywhere as long as all five of its bytes lie within the first 1024, so
// leading bytes before the header are accepted. Empty input has no marker and is refused. Nothing
// else about the document is checked.
std::expected<void, CommandError> check_pdf(std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
    if (s.find("%PDF-") != std::string_view::npos) return {};
    return std::unexpected(CommandError::make(CommandError::Kind::Invalid, Said("share.library.notPdf"),
                                              "only PDF documents can be put in the office library"));
}

// Each unwanted character becomes one underscore, so "a:b?.pdf" gives "a_b_.pdf". Both kinds of
// slash pass through unchanged, which is why chosen_name cuts the folder part off before calling
// this.
std::string clean_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
            c == '|') {
            out.push_back('_');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out.push_back('_');  // U+0080 to U+009F
            // The character takes two bytes, so the second is skipped too. Otherwise it would be
            // copied alone and leave broken UTF-8 behind the underscore.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

namespace {

// The longest prefix of s of at most n bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t n) {
    // Past this check s is longer than n, so s[n] exists. It is the first byte to be cut off:
    // while it is a continuation byte the cut moves back. For the two bytes C3 A9 and n = 1, s[1]
    // is A9, so the result is empty and not half a character.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

// The steps depend on each other: the folder part goes first, then broken UTF-8 is mended, then
// characters are replaced, and only then are spaces and leading dots trimmed. "docs\..plan"
// becomes "plan.pdf", and "..." leaves nothing and becomes "Document.pdf".
std::string chosen_name(std::string_view given) {
    const auto slash = given.find_last_of("/\\");
    std::string name = text::lossy_utf8(slash == std::string_view::npos ? given : given.substr(slash + 1));
    name = clean_name(name);
    std::string_view t = text::trim(name);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    t = text::trim(t);
    std::string out = t.empty() ? std::string("Document") : std::string(t);
    // The lower-case copy is only for the comparison, so "Report.PDF" keeps its own spelling and
    // gets no second ending.
    const std::string lower = text::to_lower(out);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".pdf") != 0) out += ".pdf";
    return out;
}

// The name must contain a dot, which chosen_name ensures by its ending. Without one, the second
// substr would throw.
std::string candidate(const std::string& name, std::uint64_t n) {
    const auto dot = name.rfind('.');
    const std::string_view stem = std::string_view(name).substr(0, dot);
    const std::string_view ext = std::string_view(name).substr(dot);
    const std::string number = n <= 1 ? std::string() : " (" + std::to_string(n) + ")";
    // Only the stem is shortened, so the number and the ending survive. For "Plan.pdf" and n = 2,
    // 4 bytes go to ".pdf" and 4 to " (2)", leaving 239 - 8 = 231 for the stem.
    const std::size_t room = kNameLimit - ext.size() - number.size();
    return std::string(cut_utf8(stem, room)) + number + std::string(ext);
}

// This is a check of the text alone and does not touch the disk. "a/b.pdf" passes, while
// "a//b.pdf" and "a/" fail on an empty piece. A NUL is refused because the system calls would end
// the name there and reach a different file.
bool safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

CommandError not_found() {
    return CommandError::make(CommandError::Kind::NotFound, Said("share.library.notFound"),
                              "that document is no longer in the office library");
}

// --- opening and the index ---

namespace {

// The highest id number that any state file was kept under: ids above it were never given out.
std::uint64_t highest_kept_id(const fs::path& state) {
    // A folder that cannot be opened is skipped, so a library without kept state gives 0. The
    // result raises the index counter in open: if a history is left under number 7 while the index
    // says 4, the next document gets "d8" and does not inherit that history.
    std::uint64_t high = 0;
    for (const char* sub : {"history", "versions", "markup"}) {
        DIR* d = ::opendir((state / sub).c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d))
            if (auto n = id_number(e->d_name)) high = std::max(high, *n);
        ::closedir(d);
    }
    return high;
}

// The entries kept beside the histories, each written as an index of that one document.
// Two for one path (a removal whose record outlived it): the later id stands.
Index read_records(const fs::path& state) {
    // Unreadable or unfit records are passed over, so one bad file does not stop the rebuild. The
    // counter of the result stays 0, and open must raise it before any id is given out.
    Index out;
    DIR* d = ::opendir((state / "documents").c_str());
    if (!d) return out;
    std::map<std::string, std::pair<std::uint64_t, std::string>> by_path;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The dot test skips "." and ".." as well as hidden temporaries left by an unfinished
        // write.
        if (name.front() == '.' || !name.ends_with(".json")) continue;
        auto text = files::read_all(state / "documents" / name);
        if (!text) continue;
        auto one = read_index(*text);
        if (!one || one->docs.size() != 1) continue;
        auto& [id, entry] = *one->docs.begin();
        const auto n = id_number(id);
        // The id inside must match the file's own name, so a copied or renamed record cannot bring
        // in a document twice. The path is checked because it comes from disk and will later be
        // used to reach files.
        if (!n || file_form(id) + ".json" != name || !safe_relative(entry.path)) continue;
        auto& best = by_path[entry.path];
        // Directory order is arbitrary, so both orders must end alike. With ids 3 and 9 for one
        // path, 9 first means 3 is skipped here, and 3 first means it is erased below when 9
        // arrives.
        if (!best.second.empty() && best.first > *n) continue;
        if (!best.second.empty()) out.docs.erase(best.second);
        best = {*n, id};
        out.docs[id] = entry;
    }
    ::closedir(d);
    return out;
}

}  // namespace

fs::path Library::record_file(std::string_view id) const { return meta() / "documents" / (file_form(id) + ".json"); }

// The record is a spare copy, so a failed write is ignored and does not fail the add or save that
// has already been stored in the index. An id that is not in the index writes nothing.
void Library::keep_record(const std::string& id) const {
    const auto it = index_.docs.find(id);
    if (it == index_.docs.end()) return;
    Index one;
    one.docs.emplace(id, it->second);
    WriteRules rules;
    rules.floor = &root_;
    (void)write_atomically(record_file(id), write_index(one), rules);
}

// The result is ignored, so a record that is already gone is no error.
void Library::drop_record(const std::string& id) const { ::unlink(record_file(id).c_str()); }

// The order matters: load or rebuild the index, raise its counter, store a rebuilt index, rescan,
// then fill in absent records. A failure before that last step returns an error and no library.
std::expected<Library, CommandError> Library::open(fs::path folder, const clock::Clock& clock) {
    struct ::stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const std::string text = folder.string();
        return std::unexpected(CommandError::make(CommandError::Kind::NotFound,
                                                  Said("share.library.missing").with("folder", text),
                                                  "the library folder " + text + " is not there"));
    }
    const fs::path state = folder / kStateFolder;
    const fs::path index_path = state / "index.json";
    Index index;
    bool rebuilt = false;
    struct ::stat ist {};
    // lstat looks at the entry itself, so even a dangling link counts as an index that is present
    // and must be set aside before a new one is written.
    if (::lstat(index_path.c_str(), &ist) == 0) {
        auto text = files::read_all(index_path);
        std::optional<Index> parsed;
        if (text)
            if (auto i = read_index(*text)) parsed = std::move(*i);
        if (!parsed) {
            // Never taken as empty: the stored index and its ids would be lost.
            if (auto moved = set_aside(index_path, clock); !moved) return std::unexpected(io(moved.error()));
            rebuilt = true;
        } else {
            index = std::move(*parsed);
        }
    } else if (errno != ENOENT) {
        // Only a plain absence may lead to a rebuild. With another error an index may well exist,
        // so opening stops instead of replacing it.
        return std::unexpected(io(errno));
    } else {
        rebuilt = true;
    }
    // Rebuilt from the entries kept beside the histories (none for a folder shared the first
    // time); the rescan then takes in whatever changed since they were written.
    if (rebuilt) index = read_records(state);
    // The counter must not be below any number in use, whether in kept state or in the index,
    // because add builds the next id by adding one to it. It is only ever raised here.
    index.next = std::max(index.next, highest_kept_id(state));
    for (const auto& [id, e] : index.docs)
        if (auto n = id_number(id)) index.next = std::max(index.next, *n);
    Library lib(std::move(folder), std::move(index), clock);
    // Entries recovered from the records are stored straight away, without waiting to see whether
    // the rescan finds a change. An empty rebuild has nothing to protect and is not stored here.
    if (rebuilt && !lib.index_.docs.empty())
        if (auto saved = lib.save_index(); !saved) return std::unexpected(saved.error());
    auto scanned = lib.rescan();
    if (!scanned) return std::unexpected(scanned.error());
    // Documents indexed before their entries were kept apart get theirs now.
    for (const auto& [id, e] : lib.index_.docs) {
        struct ::stat rst {};
        if (::lstat(lib.record_file(id).c_str(), &rst) != 0) lib.keep_record(id);
    }
    return lib;
}

// Const because only the disk changes. The callers alter index_ first, so each of them has to deal
// with its own change when this fails.
std::expected<void, CommandError> Library::save_index() const {
    const std::string text = write_index(index_);
    WriteRules rules;
    rules.floor = &root_;
    if (auto w = write_atomically(meta() / "index.json", text, rules); !w) return std::unexpected(io(w.error()));
    return {};
}

// --- rows and reading ---

DocumentRow Library::row(const std::string& id, const Entry& entry) {
    DocumentRow r;
    r.id = id;
    const auto slash = entry.path.rfind('/');
    if (slash == std::string::npos) {
        r.name = entry.path;
    } else {
        r.name = entry.path.substr(slash + 1);
        r.folder = entry.path.substr(0, slash);
    }
    r.size = entry.size;
    r.modified = time_text(entry.mtime_ms);
    r.version = entry.version;
    r.updated_by = entry.updated_by;
    return r;
}

// Sorts by folder, then name, without regard to case. The sort is stable, so rows with equal keys
// stay in the byte order of their ids and the list does not change between calls.
std::vector<DocumentRow> Library::list() const {
    struct Keyed {
        std::string folder, name;
        DocumentRow row;
    };
    std::vector<Keyed> rows;
    rows.reserve(index_.docs.size());
    for (const auto& [id, e] : index_.docs) {
        DocumentRow r = row(id, e);
        // Braced initialisers run left to right, so both keys are made from r before it is moved
        // into the third member. The order of Keyed's members must keep it that way.
        rows.push_back({text::to_lower(r.folder), text::to_lower(r.name), std::move(r)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.name < b.name;
    });
    std::vector<DocumentRow> out;
    out.reserve(rows.size());
    for (auto& k : rows) out.push_back(std::move(k.row));
    return out;
}

std::expected<DocumentRow, CommandError> Library::get(std::string_view id) const {
    const auto it = index_.docs.find(std::string(id));
    if (it == index_.docs.end()) return std::unexpected(not_found());
    return row(it->first, it->second);
}

// Joins the pieces without checking them or looking at the disk. Reading and saving use place_of
// instead, which does both.
fs::path Library::file(std::string_view relative) const {
    fs::path p = root_;
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        p /= std::string(relative.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return p;
        start = end + 1;
    }
}

// Returns an open handle on the parent folder and the last piece unopened. For "a/b/c.pdf" the
// root, "a" and "b" are opened in turn and "c.pdf" is handed back. Later calls relative to that
// handle stay in the same folder even if a path above it is renamed. The last piece is not
// examined, so callers add O_NOFOLLOW when they open it.
std::expected<Library::Place, Errno> Library::place_of(std::string_view relative) const {
    if (!safe_relative(relative)) return std::unexpected(ENOENT);
    // The library folder itself may be a link, so O_NOFOLLOW is used only for the pieces below it.
    int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    Fd dir(fd);
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        std::string piece(relative.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return Place{std::move(dir), std::move(piece)};
        fd = ::openat(dir.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A link or a plain file where a folder is expected means the document cannot be there, so
        // callers see the same error as for a missing one.
        if (fd < 0) return std::unexpected(errno == ENOTDIR || errno == ELOOP ? ENOENT : errno);
        dir = Fd(fd);
        start = end + 1;
    }
}

namespace {

// Reads from the descriptor's current position to the end. The size only reserves memory: the loop
// runs until read gives 0, so a file that grows or shrinks meanwhile is still read to its real
// end. Reads interrupted by a signal are repeated.
std::expected<std::vector<std::uint8_t>, Errno> read_fd(int fd) {
    std::vector<std::uint8_t> out;
    struct ::stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

}  // namespace

// A file missing from disk is reported just like an unknown id. A link in the file's place fails
// to open and is reported as an input or output error, since its target is never followed.
std::expected<Document, CommandError> Library::read(std::string_view id) const {
    const auto it = index_.docs.find(std::string(id));
    if (it == index_.docs.end()) return std::unexpected(not_found());
    auto place = place_of(it->second.path);
    if (!place) return std::unexpected(place.error() == ENOENT ? not_found() : io(place.error()));
    const int fd = ::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno == ENOENT ? not_found() : io(errno));
    Fd file(fd);
    auto bytes = read_fd(file.get());
    if (!bytes) return std::unexpected(io(bytes.error()));
    return Document{row(it->first, it->second), std::move(*bytes)};
}

// --- adding and saving ---

namespace {

// A view of the same memory with no copy, valid only while the bytes live.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<DocumentRow, CommandError> Library::add(std::string_view name, std::span<const std::uint8_t> bytes,
                                                      std::string_view author) {
    if (auto ok = check_pdf(bytes); !ok) return std::unexpected(ok.error());
    const std::string base = chosen_name(name);
    const int rfd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) return std::unexpected(io(errno));
    Fd rootfd(rfd);
    // Names differing only in ASCII case count as taken, so "plan.pdf" is not added beside
    // "Plan.pdf". This also covers entries whose file is gone from disk but which still stand in
    // the index.
    auto taken_in_index = [&](const std::string& c) {
        for (const auto& [id, e] : index_.docs)
            if (text::equal_ignoring_ascii_case(e.path, c)) return true;
        return false;
    };
    // Written once; the rename then claims the first name still free at that moment.
    const std::string temp = saving_name(std::string_view(candidate(base, 1)));
    std::string chosen;
    std::uint64_t n = 1;
    // Offers the first name from n onwards that is free both on disk and in the index. It shares n
    // with the write loop, so numbers already refused are not tried again.
    auto next_free = [&]() -> std::expected<std::string, Errno> {
        for (;; ++n) {
            std::string c = candidate(base, n);
            struct ::stat st {};
            if (::fstatat(rootfd.get(), c.c_str(), &st, 0) == 0) continue;
            if (errno != ENOENT) return std::unexpected(errno);
            if (taken_in_index(c)) continue;
            return c;
        }
    };
    {
        WriteRules rules;
        rules.no_replace = true;
        for (;;) {
            auto c = next_free();
            if (!c) return std::unexpected(io(c.error()));
            auto w = write_at(rootfd.get(), *c, temp, as_text(bytes), rules);
            if (w) {
                chosen = std::move(*c);
                break;
            }
            // Created meanwhile: never replaced; the bytes go under the next free name.
            if (w.error() != EEXIST) return std::unexpected(io(w.error()));
            // Needed for a name that fstatat reports as absent but that still blocks the rename,
            // such as a dangling link. Without this step the same name would be offered forever.
            ++n;
        }
    }
    // Size and time are taken from the finished file, so that the entry describes what is really
    // on disk.
    struct ::stat st {};
    if (::fstatat(rootfd.get(), chosen.c_str(), &st, 0) != 0) return std::unexpected(io("vanished"));
    const FileStat found = from_stat(st);
    const std::uint64_t previous_next = index_.next;
    // The counter is raised before use: with next at 6 the new document is "d7". The old value is
    // saved above so that a failed store can give the number back.
    const std::string id = "d" + std::to_string(++index_.next);
    index_.docs[id] = Entry{chosen, 1, std::string(author), now(*clock_), found.size, found.mtime_ms};
    if (auto saved = save_index(); !saved) {
        // Undone whole, so that a retry does not meet a "(2)" of its own first try.
        index_.docs.erase(id);
        index_.next = previous_next;
        ::unlinkat(rootfd.get(), chosen.c_str(), 0);
        return std::unexpected(saved.error());
    }
    // History and record come after the index is stored, so a failed add leaves neither behind
    // under an id that may be given out again.
    note_version(id, HistoryEntry{1, std::string(author), now(*clock_), found.size, "added", std::nullopt, false,
                                  false});
    keep_record(id);
    return get(id);
}

// Replaces version v by v + 1. At v = 3 the present file is copied to "3.pdf", its markup to
// "3.markup.json", and the new bytes then take the document's name as version 4. Every check and
// the copy come before the overwrite, so a failure up to there leaves the document as it was.
std::expected<DocumentRow, CommandError> Library::save_as(std::string_view id, std::uint64_t base_version,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::string_view author, std::string_view kind,
                                                          std::optional<std::uint64_t> restored_from,
                                                          const std::optional<json::Array>& markup) {
    if (auto ok = check_pdf(bytes); !ok) return std::unexpected(ok.error());
    // Runs before the lookup, both so that the version check sees the folder's present state and
    // because a rescan may change the map that the iterator points into.
    if (auto scanned = rescan(); !scanned) return std::unexpected(scanned.error());
    const auto it = index_.docs.find(std::string(id));
    if (it == index_.docs.end()) return std::unexpected(not_found());
    Entry& entry = it->second;
    // The versions must be equal: a base of 3 against a current 4 is refused, and so is a base
    // higher than the current one.
    if (entry.version != base_version) {
        const std::string when = entry.updated_at.value_or("");
        Said said = entry.updated_by ? Said("share.library.staleBy").with("name", *entry.updated_by)
                                     : Said("share.library.stale");
        said.with("when", when);
        return std::unexpected(CommandError::make(
            CommandError::Kind::Stale, std::move(said),
            entry.updated_by.value_or("someone") +
                " saved a newer version of this document — save a copy instead, or reopen it from the office "
                "library"));
    }
    const std::uint64_t v = entry.version;
    const fs::path versions = versions_dir(id);
    if (auto made = make_dirs(versions, &root_); !made) return std::unexpected(io(made.error()));
    const int vfd = ::open(versions.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (vfd < 0) return std::unexpected(io(errno));
    Fd vdir(vfd);
    auto place = place_of(entry.path);
    if (!place) return std::unexpected(place.error() == ENOENT ? not_found() : io(place.error()));
    const std::string kept = std::to_string(v) + ".pdf";
    bool have_kept = false;
    {
        // A file that has vanished since the rescan is no obstacle: the save goes on without a
        // kept copy, and have_kept records this for the undo. Any other failure stops before the
        // old bytes are touched.
        const int sfd = ::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (sfd >= 0) {
            Fd source(sfd);
            if (auto c = copy_at(source.get(), vdir.get(), kept, saving_name(std::string_view(kept))); !c)
                return std::unexpected(io(c.error()));
            have_kept = true;
        } else if (errno != ENOENT) {
            return std::unexpected(io(errno));
        }
    }
    // This markup belongs to the version being replaced, hence the number v. Failing to keep it
    // does not stop the save.
    if (markup) {
        const std::string text = json::write_compact(json::Value(*markup));
        const std::string name = std::to_string(v) + ".markup.json";
        (void)write_at(vdir.get(), name, saving_name(std::string_view(name)), text);
    }
    // Comes after the copy, so that the count of kept versions takes in the one just made.
    prune(versions);
    const std::string temp = saving_name(std::string_view(place->name));
    if (auto w = write_at(place->dir.get(), place->name, temp, as_text(bytes)); !w)
        return std::unexpected(io(w.error()));
    struct ::stat st {};
    if (::fstatat(place->dir.get(), place->name.c_str(), &st, 0) != 0) return std::unexpected(io("vanished"));
    const FileStat found = from_stat(st);
    // A full copy, because entry refers to the element in the map and is changed in place below.
    const Entry before = entry;
    entry.version = v + 1;
    entry.updated_by = std::string(author);
    entry.updated_at = now(*clock_);
    entry.size = found.size;
    entry.mtime_ms = found.mtime_ms;
    if (auto saved = save_index(); !saved) {
        // Put the replaced bytes back, so that memory, file and index agree on version v
        // and the caller's retry from v is not refused as stale.
        Entry back = before;
        bool restored = false;
        if (have_kept) {
            const int kfd = ::openat(vdir.get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (kfd >= 0) {
                Fd k(kfd);
                if (copy_at(k.get(), place->dir.get(), place->name, temp)) restored = true;
            }
        } else if (::unlinkat(place->dir.get(), place->name.c_str(), 0) == 0) {
            restored = true;
        }
        if (restored) {
            // The copied-back file has a fresh modification time, so the old entry takes its size
            // and time from the file as it is now. With the old time it would look changed from
            // outside.
            if (have_kept && ::fstatat(place->dir.get(), place->name.c_str(), &st, 0) == 0) {
                const FileStat now_there = from_stat(st);
                back.size = now_there.size;
                back.mtime_ms = now_there.mtime_ms;
            }
            // Only when the old bytes are back does the entry return to v. Otherwise it stays at v
            // + 1 in memory, which matches the new bytes still on disk. The caller gets the error
            // either way.
            entry = back;
        }
        return std::unexpected(saved.error());
    }
    // The record carries the new number, v + 1, while the kept file carries v: history tells what
    // each version was, and the kept files hold the ones that were replaced.
    note_version(id, HistoryEntry{v + 1, std::string(author), now(*clock_), found.size, std::string(kind),
                                  restored_from, false, false});
    keep_record(std::string(id));
    return get(id);
}

}  // namespace brevane::share::library
