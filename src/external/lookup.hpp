// Which external program to start: one shipped beside the executable, else the bare
// name for the search path.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::process {
struct Options;
}

namespace brevane::external {

// "--version" and "--help" probes: a program that does not answer within this counts as absent.
inline constexpr std::chrono::seconds kProbeDeadline{15};
process::Options probe_options();
// Ghostscript's deadline for a document of this size: a minute, a minute more per MiB, at most 20.
std::chrono::milliseconds ghostscript_deadline(std::size_t input_bytes);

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
// The Flatpak test: "/.flatpak-info" exists, or FLATPAK_ID holds valid Unicode (empty counts).
bool inside_flatpak();

std::optional<std::string> check_libreoffice();
std::optional<std::string> check_onlyoffice();

// Where the lookups look. Tests point them at a fake tree; the program keeps the defaults.
struct LookupPlaces {
    // The running executable's path; none asks the system (/proc/self/exe).
    std::optional<std::filesystem::path> executable;
    bool executable_unknown = false;  // behave as if the system could not tell
    std::filesystem::path app_prefix = "/app";
    std::filesystem::path flatpak_info = "/.flatpak-info";
};
void set_lookup_places(LookupPlaces places);
// Back to the defaults, and forgets the remembered tesseract and host-scanner answers.
void reset_lookup_for_testing();

}  // namespace brevane::external
