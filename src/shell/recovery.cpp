/*
 * Keeps a PDF and a JSON state per document in a folder for the running session, and lists, reads
 * back and discards the copies that sessions no longer running left behind. init picks the session
 * id, takes a lock in its folder and starts a thread that refreshes a heartbeat; is_running in
 * another process reads those two signs to tell a live session from a dead one. The command
 * functions at the end get root and session from current(), so they depend on init having run with
 * a data folder, and pass them to the *_in functions, which take the root as an argument.
 */
#include "src/shell/recovery.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace brevane::shell::recovery {

namespace {

// Four beats, at 20, 40, 60 and 80 seconds, can be missed before a session judged by its heartbeat
// alone counts as dead. Raising the beat interval without this limit would let live sessions look
// abandoned.
constexpr std::uint64_t kStaleAfterSeconds = 90;
constexpr auto kHeartbeatEvery = std::chrono::seconds(20);

struct Store {
    fs::path root;
    std::string session;
    int lock_fd = -1;  // kept open for the life of the process: that holds the lock
};

// Null until init has filled the Store completely; after that the object is neither changed nor
// freed, so readers need no lock.
std::atomic<const Store*> g_store{nullptr};
// Keeps the heartbeat from bringing the session folder back after the exit removed it.
std::mutex g_session_mutex;
// Guarded by g_session_mutex and never reset: once true, the heartbeat thread ends at its next
// wake-up.
bool g_session_removed = false;

// A clock set before 1970 gives 0, since a negative count cast to unsigned would become a huge
// time.
std::uint64_t unix_seconds(const clock::Clock& clock) {
    auto since = clock.now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The store root and the session folders hold decrypted documents: owner only.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    // mkdir makes one level at a time, so the parent gets its own call with mode 0700. Folders
    // above it come from create_directories with default permissions; an error there is dropped
    // because the mkdir that follows then fails and reports it. EEXIST counts as success, as
    // another process may create the same folder between the check and the call.
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        const fs::path above = parent.parent_path();
        if (!above.empty()) fs::create_directories(above, ec);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(files::describe_errno(errno));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(files::describe_errno(errno));
    return {};
}

// Accepts decimal digits with an optional leading plus and surrounding blanks; anything else,
// including an empty file, gives nothing, which is_running takes as a dead session.
std::optional<std::uint64_t> parse_heartbeat(std::string_view text) {
    std::string_view t = text::is_valid_utf8(text) ? text::trim(text) : text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a next digit 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The lossy conversion gives valid text even for odd file names; a replacement character in it
// makes safe_id refuse the name later.
std::string name_text(const fs::path& p) { return text::lossy_utf8(p.filename().native()); }

}  // namespace

json::Value Entry::to_json() const {
    return json::object({{"session", session},
                         {"doc_id", doc_id},
                         {"name", name},
                         {"path", path ? json::Value(*path) : json::Value(nullptr)},
                         {"saved_at", saved_at}});
}

// Only the first call counts, even when it has no data folder: g_store then stays null for good
// and current() keeps reporting that recovery is not available.
void init(const std::optional<fs::path>& data_dir) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (!data_dir) return;
        auto* store = new Store;
        store->root = *data_dir / "recovery";
        store->session = uuid::v4();
        const fs::path folder = store->root / store->session;
        // Comes before the lock because it creates the session folder that the lock file needs. It
        // also writes the first beat, which is why the thread can begin by sleeping.
        touch_heartbeat(folder);
        // Failing to open or lock the file does not stop the session: lock_fd is then -1 and the
        // heartbeat is the remaining sign of life. O_CLOEXEC keeps the descriptor out of programs
        // started by exec, which would otherwise hold the lock after this process ends.
        int fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
        store->lock_fd = fd;
        // Published only after root, session and lock_fd are set, so a thread that sees the
        // pointer sees a finished Store.
        g_store.store(store);
        try {
            std::thread([folder] {
                for (;;) {
                    std::this_thread::sleep_for(kHeartbeatEvery);
                    // The lock covers both the flag test and the write. Otherwise the folder could
                    // be removed between them, and touch_heartbeat would create it again.
                    std::lock_guard lock(g_session_mutex);
                    if (g_session_removed) return;
                    touch_heartbeat(folder);
                }
            }).detach();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
            std::abort();
        }
    });
}

void start() { init(files::user_data_dir()); }

std::expected<std::pair<fs::path, std::string>, std::string> current() {
    const Store* store = g_store.load();
    if (store == nullptr) return std::unexpected(std::string("Recovery is not available"));
    return std::pair{store->root, store->session};
}

// Takes the mutex first, so a beat in progress finishes before the folder goes, and a later one
// finds the flag set. Without a store there is nothing to remove.
void remove_current_session() {
    auto cur = current();
    if (!cur) return;
    std::lock_guard lock(g_session_mutex);
    g_session_removed = true;
    std::error_code ec;
    fs::remove_all(cur->first / cur->second, ec);
}

// Failures are ignored: a missed beat only lets the previous one age, and the next round tries
// again, including creating the folder.
void touch_heartbeat(const fs::path& folder, const clock::Clock& clock) {
    (void)ensure_private_folder(folder);
    (void)write_atomically(folder / "heartbeat", std::to_string(unix_seconds(clock)));
}

std::expected<void, std::string> write_atomically(const fs::path& target, std::string_view bytes) {
    // A fresh temporary per write: the PDF, its state and the heartbeat never share one.
    files::WriteOptions options;
    options.private_file = true;
    options.flush = false;
    auto written = files::write_atomic(target, bytes, options);
    if (!written) return std::unexpected("Could not write recovery copy: " + written.error());
    return {};
}

// The lock decides when it can be tested: granted means no process holds it, so the session is
// dead however fresh its heartbeat is. The heartbeat is consulted only when the lock file cannot
// be opened or flock fails for another reason. Opening without O_CREAT keeps the probe from
// leaving lock files in other folders.
bool is_running(const fs::path& folder, std::uint64_t now) {
    int fd = ::open((folder / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        int rc = ::flock(fd, LOCK_EX | LOCK_NB);
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);  // releases a lock we were granted
        if (rc == 0) return false;
        if (err == EWOULDBLOCK) return true;
    }
    auto text = files::read_all(folder / "heartbeat");
    if (!text) return false;
    auto beat = parse_heartbeat(*text);
    if (!beat) return false;
    // A beat later than now, as after the clock was set back, counts as age 0 instead of wrapping
    // around. An age of 89 seconds still means running, 90 does not.
    const std::uint64_t age = now > *beat ? now - *beat : 0;
    return age < kStaleAfterSeconds;
}

// Ids become parts of paths, so only ASCII letters, digits and hyphens pass, 1 to 64 of them. That
// rules out slashes and dots, and with them names such as "..".
std::expected<void, std::string> safe_id(std::string_view id) {
    bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!ok) return std::unexpected(std::string("Invalid recovery id"));
    return {};
}

// Removes what is left of dead sessions that hold no PDF; a state file, lock or heartbeat alone
// does not keep a folder. The current session and running ones are skipped, since they may not
// have written a copy yet.
void tidy_in(const fs::path& root, std::string_view current, const clock::Clock& clock) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    std::vector<fs::path> dead;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        if (name_text(entry) == current) continue;
        if (is_running(entry, unix_seconds(clock))) continue;
        bool has_pdf = false;
        std::error_code inner;
        fs::directory_iterator files(entry, inner);
        if (!inner) {
            for (; files != fs::directory_iterator(); files.increment(inner)) {
                if (inner) break;
                if (files->path().extension().native() == ".pdf") {
                    has_pdf = true;
                    break;
                }
            }
        }
        // Collected now and deleted after the loop, so the directory is not changed while it is
        // being walked.
        if (!has_pdf) dead.push_back(entry);
    }
    for (const auto& d : dead) fs::remove_all(d, ec);
}

// Tidies first, then gathers the documents of dead sessions, newest first. Anything unreadable or
// malformed is passed over, so one bad file does not hide the others.
std::vector<Entry> list_in(const fs::path& root, std::string_view current, const clock::Clock& clock) {
    tidy_in(root, current, clock);
    const std::uint64_t now = unix_seconds(clock);
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return out;
    json::ParseOptions parse_options;
    parse_options.duplicates = json::Duplicates::LastWins;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path folder = it->path();
        const std::string session = name_text(folder);
        // Applies the same id check as read_copy and remove_in, so a listed session is one they
        // accept.
        if (session == current || !safe_id(session) || is_running(folder, now)) continue;
        std::error_code inner;
        fs::directory_iterator files(folder, inner);
        if (inner) continue;
        for (; files != fs::directory_iterator(); files.increment(inner)) {
            if (inner) break;
            const fs::path file = files->path();
            if (file.extension().native() != ".json") continue;
            const std::string stem = file.stem().native();
            if (!text::is_valid_utf8(stem)) continue;
            std::error_code st;
            // A state without its PDF has nothing to restore and is not listed.
            if (!fs::exists(folder / (stem + ".pdf"), st) || st) continue;
            auto text = files::read_all(file);
            if (!text || !text::is_valid_utf8(*text)) continue;
            auto state = json::parse(*text, parse_options);
            if (!state) continue;
            Entry e;
            e.session = session;
            e.doc_id = stem;
            const json::Value* name = state->find("name");
            e.name = name && name->is_string() ? name->as_string() : "Untitled.pdf";
            const json::Value* path = state->find("path");
            if (path && path->is_string()) e.path = path->as_string();
            const json::Value* saved = state->find("savedAt");
            // A missing or non-numeric time becomes 0, which sorts behind entries with a positive
            // time.
            e.saved_at = saved && saved->is_number() ? saved->as_double() : 0.0;
            out.push_back(std::move(e));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.saved_at > b.saved_at; });
    return out;
}

// Both ids are checked before any path is built. Removal errors are dropped, so deleting a copy
// that is already gone succeeds. The PDF goes first: if the process stops in between, the leftover
// state is neither listed nor enough to keep the folder from tidy_in.
std::expected<void, std::string> remove_in(const fs::path& root, std::string_view session, std::string_view doc_id) {
    if (auto ok = safe_id(session); !ok) return ok;
    if (auto ok = safe_id(doc_id); !ok) return ok;
    const fs::path folder = root / std::string(session);
    std::error_code ec;
    fs::remove(folder / (std::string(doc_id) + ".pdf"), ec);
    fs::remove(folder / (std::string(doc_id) + ".json"), ec);
    return {};
}

namespace {

// The session is joined to the root as given, without safe_id; write_data and write_state pass the
// id from current(). The folder is made on demand.
std::expected<void, std::string> write_copy(const fs::path& root, std::string_view session, std::string_view doc_id,
                                            std::string_view extension, std::string_view bytes) {
    const fs::path folder = root / std::string(session);
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected("Could not create recovery folder: " + made.error());
    if (auto ok = safe_id(doc_id); !ok) return ok;
    return write_atomically(folder / (std::string(doc_id) + std::string(extension)), bytes);
}

// Unlike the writing side, the session here comes from the caller and may name another run's
// folder, so both ids are checked.
std::expected<std::string, std::string> read_copy(std::string_view session, std::string_view doc_id,
                                                  std::string_view extension) {
    auto cur = current();
    if (!cur) return std::unexpected(cur.error());
    if (auto ok = safe_id(session); !ok) return std::unexpected(ok.error());
    if (auto ok = safe_id(doc_id); !ok) return std::unexpected(ok.error());
    auto bytes = files::read_all(cur->first / std::string(session) / (std::string(doc_id) + std::string(extension)));
    if (!bytes) return std::unexpected("Could not read recovery copy: " + bytes.error());
    return bytes;
}

Outcome done(const std::expected<void, std::string>& r) {
    if (!r) return reject(r.error());
    return answer_null();
}

}  // namespace

std::expected<void, std::string> write_data_in(const fs::path& root, std::string_view session, std::string_view doc_id,
                                               std::string_view bytes) {
    return write_copy(root, session, doc_id, ".pdf", bytes);
}

std::expected<void, std::string> write_state_in(const fs::path& root, std::string_view session,
                                                std::string_view doc_id, std::string_view state) {
    return write_copy(root, session, doc_id, ".json", state);
}

Outcome write_data(const std::string& doc_id, Base64Bytes data) {
    auto cur = current();
    if (!cur) return reject(cur.error());
    // Taking the bytes consumes data, so this happens only once the store is known to exist.
    auto bytes = std::move(data).take(base64::decode_trimmed);
    if (!bytes) return reject("Failed to decode data: " + bytes.error());
    return done(write_data_in(cur->first, cur->second, doc_id,
                              {reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
}

// Stores the text unparsed; a state that is not valid JSON is accepted here but left out by
// list_in.
Outcome write_state(const std::string& doc_id, const std::string& state) {
    auto cur = current();
    if (!cur) return reject(cur.error());
    return done(write_state_in(cur->first, cur->second, doc_id, state));
}

Outcome remove(const std::string& doc_id) {
    auto cur = current();
    if (!cur) return reject(cur.error());
    return done(remove_in(cur->first, cur->second, doc_id));
}

// Without a store the answer is an empty array, not a failure.
Outcome list() {
    json::Array entries;
    if (auto cur = current()) {
        for (const auto& e : list_in(cur->first, cur->second)) entries.push_back(e.to_json());
    }
    return answer(json::Value(std::move(entries)));
}

Outcome read_data(const std::string& session, const std::string& doc_id) {
    auto bytes = read_copy(session, doc_id, ".pdf");
    if (!bytes) return reject(bytes.error());
    return Answer::raw(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

// The state goes back as one JSON string, not as a parsed object, hence the UTF-8 check.
Outcome read_state(const std::string& session, const std::string& doc_id) {
    auto text = read_copy(session, doc_id, ".json");
    if (!text) return reject(text.error());
    if (!text::is_valid_utf8(*text)) return reject("Could not read recovery copy: stream did not contain valid UTF-8");
    return answer(json::Value(std::move(*text)));
}

// Works on any session, while remove is tied to the current one. Tidying afterwards drops the
// folder once its last PDF is gone: with a single document, only lock and heartbeat remain, and a
// dead session's folder is then deleted.
Outcome discard(const std::string& session, const std::string& doc_id) {
    auto cur = current();
    if (!cur) return reject(cur.error());
    if (auto removed = remove_in(cur->first, session, doc_id); !removed) return reject(removed.error());
    tidy_in(cur->first, cur->second);
    return answer_null();
}

}  // namespace brevane::shell::recovery
