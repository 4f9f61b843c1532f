// Hidden partial copies of killed writes, found again when the program next starts: in the
// folders of the documents it can recover and in the last folders it saved to.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace brevane::shell {

inline constexpr std::size_t kSaveFoldersKept = 16;

// Puts folder first in data_dir/"save-folders" (a JSON array of paths, newest first,
// kSaveFoldersKept at most). Failures are ignored: the list only helps the next start.
void remember_save_folder(const std::filesystem::path& data_dir, const std::filesystem::path& folder);
std::vector<std::filesystem::path> save_folders(const std::filesystem::path& data_dir);

// Removes the partial copies in the remembered save folders and in the folders of the
// recoverable documents of earlier sessions under recovery_root.
void remove_partial_copies_at_start(const std::filesystem::path& data_dir,
                                    const std::optional<std::filesystem::path>& recovery_root);

}  // namespace brevane::shell
