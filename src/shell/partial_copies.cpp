/*
 * Remembers the folders of recent saves in a small JSON file and, at the next start, cleans them
 * of partial copies. remember_save_folder reads the list, moves a folder to the front and writes
 * it back; the start-up pass joins that list with the folders of recoverable documents and visits
 * each once.
 */
#include "src/shell/partial_copies.hpp"

#include <algorithm>
#include <mutex>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "src/shell/file_commands.hpp"
#include "src/shell/recovery.hpp"

namespace brevane::shell {

namespace {

namespace fs = std::filesystem;

// Covers the whole read, change and write of the list, so two saves in this process cannot lose
// each other's entry. read_list takes no lock itself: its callers hold this one, which cannot be
// locked twice.
std::mutex g_list_mutex;

fs::path list_file(const fs::path& data_dir) { return data_dir / "save-folders"; }

std::vector<fs::path> read_list(const fs::path& data_dir) {
    // A missing, unreadable or malformed list counts as empty, and entries that are not absolute
    // paths are skipped.
    std::vector<fs::path> out;
    auto text = files::read_all(list_file(data_dir));
    if (!text) return out;
    auto value = json::parse(*text);
    if (!value || !value->is_array()) return out;
    for (const auto& v : value->as_array()) {
        if (v.is_string() && fs::path(v.as_string()).is_absolute()) out.emplace_back(v.as_string());
    }
    return out;
}

}  // namespace

std::vector<fs::path> save_folders(const fs::path& data_dir) {
    std::lock_guard lock(g_list_mutex);
    return read_list(data_dir);
}

void remember_save_folder(const fs::path& data_dir, const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return;
    std::lock_guard lock(g_list_mutex);
    auto list = read_list(data_dir);
    // Repeated saves to one folder end here without writing the file.
    if (!list.empty() && list.front() == absolute) return;
    // Erasing first keeps each folder once: with A, B, C listed, remembering C gives C, A, B.
    std::erase(list, absolute);
    list.insert(list.begin(), absolute);
    if (list.size() > kSaveFoldersKept) list.resize(kSaveFoldersKept);
    json::Array out;
    for (const auto& p : list) out.emplace_back(p.string());
    fs::create_directories(data_dir, ec);
    files::WriteOptions options;
    options.private_file = true;
    options.flush = false;
    (void)files::write_atomic(list_file(data_dir), json::write_compact(json::Value(std::move(out))), options);
}

void remove_partial_copies_at_start(const fs::path& data_dir, const std::optional<fs::path>& recovery_root) {
    std::vector<fs::path> folders = save_folders(data_dir);
    if (recovery_root) {
        // Only earlier sessions are listed; this one has written nothing yet.
        for (const auto& entry : recovery::list_in(*recovery_root, "")) {
            // The page keeps paths as text that carries their bytes.
            if (entry.path) folders.push_back(fs::path(text::path_bytes(*entry.path)).parent_path());
        }
    }
    std::sort(folders.begin(), folders.end());
    // unique drops only neighbours that are equal, hence the sort before it.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // Nothing else of ours writes yet, and a live writer's lock keeps its copy: age is no test.
    for (const auto& folder : folders) remove_partial_copies(folder, std::chrono::seconds(0));
}

}  // namespace brevane::shell
