// Printing through the CUPS command-line tools: the queues and one job with lp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace brevane::external {

struct PrinterInfo {
    std::string name;
    bool is_default = false;
    std::string description;
};
json::Value to_json(const std::vector<PrinterInfo>& list);

// The queue named in "lpstat -d" output, if any.
std::optional<std::string> parse_default_destination(std::string_view output);
// The text after "Description:" in "lpstat -l -p" output; empty when there is none.
std::string parse_description(std::string_view output);

std::expected<std::vector<PrinterInfo>, std::string> list_printers();

// The arguments of lp for one job, the file last.
std::vector<std::string> lp_arguments(const std::optional<std::string>& printer, std::optional<std::uint32_t> copies,
                                      const std::filesystem::path& file);

// Hands the document to lp; the temporary copy is removed once lp has had time to read
// it (at once when printing fails).
std::expected<void, std::string> print_pdf(const std::vector<std::uint8_t>& data,
                                           const std::optional<std::string>& printer,
                                           std::optional<std::uint32_t> copies);

// The pause before a job's temporary copy is removed; tests hand in their own.
using CleanupWait = std::function<void(std::chrono::milliseconds)>;
void set_print_cleanup_wait(CleanupWait wait);

}  // namespace brevane::external
