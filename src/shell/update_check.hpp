// Whether a newer version of the program exists: one HTTPS GET of the update manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::shell::update_check {

// The manifest address: BREVANE_UPDATE_URL, else this.
inline constexpr std::string_view kDefaultManifestUrl = "https://downloads.korrimundgroup.com/brevane/latest.json";
// Where to get the program when the manifest names no https address.
inline constexpr std::string_view kProductPage = "https://korrimundgroup.com/brevane";
// A manifest is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct Settings {
    std::string url;                     // https only
    std::optional<std::string> ca_file;  // trust these roots instead of the system's
    std::chrono::milliseconds time_limit{10'000};
    std::vector<std::filesystem::path> source_lists;    // files naming package sources
    std::vector<std::filesystem::path> source_folders;  // folders of such files
};

// The program's settings: BREVANE_UPDATE_URL, BREVANE_UPDATE_CA, the system's source lists.
Settings settings_from_environment();

std::vector<std::uint64_t> version_parts(std::string_view version);
bool is_newer_version(std::string_view current, std::string_view latest);
bool installed_via_korrimund_repo(const Settings& settings);

// The VersionCheckResult, or the failure text.
std::expected<json::Value, std::string> check(const Settings& settings);

// The command.
Outcome check_for_updates();

}  // namespace brevane::shell::update_check
