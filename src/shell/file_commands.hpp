// Reading and writing a document at a known path, the version and the sandbox test.
#pragma once

#include <expected>
#include <string>

#include "src/shell/command.hpp"

namespace brevane::shell {

inline constexpr const char* kAppVersion = "2.5.0";

// The whole content of a regular file (links followed). Anything else, a FIFO or a
// device, is refused without waiting on it; a folder answers the system's text.
std::expected<std::string, std::string> read_regular_file(const std::string& path);

Outcome read_pdf_file(const std::string& path);
// Replaces the file whole or not at all: a failed write leaves the old content. A link to an
// existing file at the path becomes the document itself (the linked file keeps its content),
// unless through_links asks to write into the file it names; a dangling link is followed.
Outcome write_pdf_file(const std::string& path, const std::string& data, bool through_links = false);
bool is_flatpak();

}  // namespace brevane::shell
