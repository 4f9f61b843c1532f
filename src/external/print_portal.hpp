// Printing through the desktop's print portal: a prepared dialog whose session waits in
// one slot for the document, or one print in a single step.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"

namespace brevane::external {

struct PreparePrintOutcome {
    bool cancelled = false;
    bool fallback = false;
    std::optional<std::vector<std::uint32_t>> pages;
    bool unavailable = false;  // no print portal could be reached at all
};
json::Value to_json(const PreparePrintOutcome& o);

// ":1.42" gives "1_42".
std::string request_sender_part(std::string_view unique_name);
std::string request_path(std::string_view unique_name, std::string_view token);

// parent_window: "x11:0x<hex>" or "". Never fails: a portal that cannot be reached
// answers fallback, with one line on standard error.
PreparePrintOutcome prepare_print_portal(const std::string& parent_window);
std::expected<void, std::string> print_pdf_portal(shell::Base64Bytes data, const std::string& parent_window);
std::expected<void, std::string> finish_print_portal(shell::Base64Bytes data);
void cancel_print_portal();

// Whether a prepared session waits in the slot.
bool print_session_held();

}  // namespace brevane::external
