// Reading and writing a document at a known path, the version and the sandbox test.
#pragma once

#include <string>

#include "src/shell/command.hpp"

namespace brevane::shell {

inline constexpr const char* kAppVersion = "2.5.0";

Outcome read_pdf_file(const std::string& path);
Outcome write_pdf_file(const std::string& path, const std::string& data);
bool is_flatpak();

}  // namespace brevane::shell
