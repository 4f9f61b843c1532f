// Where the desktop keeps its office, identity and paired hosts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brevane::sharing {

// The per-user data folder; without one, a folder of ours in the system temporary
// folder: created 0700, and used only when it is a real folder owned by us that nobody
// else can enter. "brevane" first, else "brevane-<uid>", else a new unique one.
std::expected<std::filesystem::path, std::string> data_folder();

// The fallback alone, in `parent`: for tests.
std::expected<std::filesystem::path, std::string> private_folder_in(const std::filesystem::path& parent);

// A folder that exists, is no link, belongs to this user and is closed to others.
bool is_private_folder(const std::filesystem::path& p);

}  // namespace brevane::sharing
