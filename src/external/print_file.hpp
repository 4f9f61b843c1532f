// The temporary copy of a document handed to a printer: in a folder of its own that only
// this user can enter, removed with the folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace brevane::external {

struct PrintFile {
    files::TempDir folder;
    std::filesystem::path path;  // "brevane_print_<uuid>.pdf" inside the folder, mode 0600

    // Errors "Failed to create temp file: ..." and "Failed to write temp file: ...".
    static std::expected<PrintFile, std::string> write(const std::vector<std::uint8_t>& data);
    // A read-only descriptor; error "Failed to open temp file: ...".
    std::expected<int, std::string> open_for_reading() const;
};

}  // namespace brevane::external
