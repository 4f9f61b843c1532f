// The crash-recovery store: one folder per running process under "recovery" in the
// per-user data folder, held by a lock and a heartbeat, with the front end's copies
// of modified documents (PDF bytes and a state text per document).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::shell::recovery {

namespace fs = std::filesystem;

struct Entry {
    std::string session;
    std::string doc_id;
    std::string name;
    std::optional<std::string> path;
    double saved_at = 0;

    json::Value to_json() const;
};

// Starts the store under data_dir/"recovery" (nothing: the store stays unavailable):
// the session folder, its held lock, the heartbeat and the thread that renews it every
// 20 seconds. Only the first call in a process does anything.
void init(const std::optional<fs::path>& data_dir);
// init in the per-user data folder.
void start();

// (store root, session id), or "Recovery is not available".
std::expected<std::pair<fs::path, std::string>, std::string> current();

// Removes this process's session folder (normal exit). Nothing when unavailable.
void remove_current_session();

// Writes the clock's Unix seconds into folder/"heartbeat", creating the folder.
void touch_heartbeat(const fs::path& folder, const clock::Clock& clock = clock::system_clock());

// Replaces target with bytes through a fresh private sibling temporary; the failure text
// is "Could not write recovery copy: " + the system's description.
std::expected<void, std::string> write_atomically(const fs::path& target, std::string_view bytes);

// Whether the process owning a session folder is alive: its lock is held, or, when the
// lock cannot be tested, its heartbeat is younger than 90 seconds at `now`.
bool is_running(const fs::path& folder, std::uint64_t now);

// 1 to 64 ASCII letters, digits or "-"; else "Invalid recovery id".
std::expected<void, std::string> safe_id(std::string_view id);

// Removes dead sessions other than `current` that hold no PDF copy.
void tidy_in(const fs::path& root, std::string_view current, const clock::Clock& clock = clock::system_clock());

// The recoverable documents of dead sessions, newest first.
std::vector<Entry> list_in(const fs::path& root, std::string_view current,
                           const clock::Clock& clock = clock::system_clock());

std::expected<void, std::string> remove_in(const fs::path& root, std::string_view session, std::string_view doc_id);

std::expected<void, std::string> write_data_in(const fs::path& root, std::string_view session, std::string_view doc_id,
                                               std::string_view bytes);
std::expected<void, std::string> write_state_in(const fs::path& root, std::string_view session,
                                                std::string_view doc_id, std::string_view state);

// The seven commands.
Outcome write_data(const std::string& doc_id, Base64Bytes data);
Outcome write_state(const std::string& doc_id, const std::string& state);
Outcome remove(const std::string& doc_id);
Outcome list();
Outcome read_data(const std::string& session, const std::string& doc_id);
Outcome read_state(const std::string& session, const std::string& doc_id);
Outcome discard(const std::string& session, const std::string& doc_id);

}  // namespace brevane::shell::recovery
