// Reading and writing a document at a known path, the version and the sandbox test.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "src/shell/command.hpp"
#include "src/shell/file_stamp.hpp"

namespace brevane::shell {

inline constexpr const char* kAppVersion = "2.5.0";

// The whole content of a regular file (links followed). Anything else, a FIFO or a
// device, is refused without waiting on it; a folder answers the system's text.
std::expected<std::string, std::string> read_regular_file(const std::string& path);

Outcome read_pdf_file(const std::string& path);
inline constexpr std::string_view kChangedOnDisk = "The file was changed on disk by another program";

// Replaces the file whole or not at all: a failed write leaves the old content. A link is
// followed, so the file the person opened gets the document and the link stays a link (with
// through_links false a link to an existing file is replaced instead: a path chosen in the save
// dialog). With expected, the write is refused with kChangedOnDisk when the file no longer holds
// what that stamp describes. Answers the stamp of the written file.
Outcome write_pdf_file(const std::string& path, Base64Bytes data, bool through_links = true,
                       const std::optional<FileStamp>& expected = std::nullopt);
// Removes from dir the hidden partial copies of our writes that were killed half way: ours,
// not held by a live writer and untouched for min_age.
void remove_partial_copies(const std::filesystem::path& dir, std::chrono::seconds min_age);

// The stamp of the file at path, or null when it cannot be read.
Outcome file_status(const std::string& path);
bool is_flatpak();

}  // namespace brevane::shell
