// Plain file access for work on many files: the PDFs of a folder, one file whole,
// and batch results written under names that overwrite nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/command.hpp"

namespace brevane::shell {

struct FolderEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
};

// "pdf" in any ASCII case after the last dot; a name whose only dot leads has none.
std::string_view extension_of(std::string_view name);

std::expected<std::vector<FolderEntry>, std::string> list_pdfs_in_folder(const std::string& path);
std::expected<std::string, std::string> read_file_bytes(const std::string& path);
// The path written: the name itself, else "stem (2).ext" up to "stem (999).ext".
std::expected<std::string, std::string> write_batch_output(const std::string& folder, const std::string& filename,
                                                           std::string_view data);

Outcome list_pdfs_in_folder_command(const std::string& path);
Outcome read_file_bytes_command(const std::string& path);
Outcome write_batch_output_command(const std::string& folder, const std::string& filename,
                                   const std::vector<std::uint8_t>& data);

}  // namespace brevane::shell
