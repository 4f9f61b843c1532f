// Which external program to start: one shipped beside the executable, else the bare
// name for the search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::external {

std::vector<std::filesystem::path> bundled_binary_candidates(std::string_view name);
// The first candidate that exists, else the name itself.
std::string resolve_bundled_binary(std::string_view name);
// Starts the program with "--version" (no shell) and answers whether it exited with 0.
bool binary_runs(std::string_view program);

std::vector<std::string> tesseract_candidates();
std::string tesseract_binary();
std::optional<std::string> bundled_tessdata_dir();
bool host_scanimage_available();

struct ProcessSpec {
    std::string program;
    std::vector<std::string> leading_args;
};
ProcessSpec scanimage_command();

std::optional<std::string> check_libreoffice();
std::optional<std::string> check_onlyoffice();

}  // namespace brevane::external
