// Whether the desktop opens PDF files with this program, and making it so: the own
// desktop entry, xdg-mime, and the user's mimeapps.list where xdg-mime cannot help.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::shell::default_app {

namespace fs = std::filesystem;

bool is_flatpak();
std::optional<fs::path> mimeapps_path();
// The data directories in search order (user first), each to be joined with "applications".
std::vector<fs::path> data_dirs();
// The file name of the desktop entry that runs `program` (or "brevane") and opens PDFs.
std::optional<std::string> our_desktop_id(std::string_view program);
// The same for the running executable's own file name.
std::optional<std::string> our_desktop_id();
std::optional<std::string> current_default();
// mimeapps.list text with the PDF default of the "[Default Applications]" group set to id.
std::string rewrite_mimeapps(std::string_view text, std::string_view id);
std::expected<void, std::string> make_default_linux();
json::Value status();

// The two commands.
Outcome default_pdf_app_status();
Outcome make_default_pdf_app();

}  // namespace brevane::shell::default_app
