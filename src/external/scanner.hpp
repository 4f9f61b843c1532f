// Scanning through scanimage: the device list, a device's options and one scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/shell/command.hpp"
#include "src/external/scanner_options.hpp"

namespace brevane::external {

struct ScannerInfo {
    std::string device, vendor, model, scanner_type;
};
json::Value to_json(const ScannerInfo& s);

struct ScanOptions {
    std::string device;
    std::optional<std::uint32_t> resolution;
    std::optional<std::string> mode;
    std::string format;
    std::optional<std::string> source;
    // An object with these keys, or an array of the five values in this order.
    static std::expected<ScanOptions, std::string> from_json(const json::Value& v);
};

struct ScanResult {
    std::vector<std::uint8_t> data;
    std::string format;
};
// The JSON text of the answer, the image moved into `parts`.
std::string to_json_text(ScanResult& r, shell::PartsWriter& parts);

// One line of "scanimage -L"; none for headings and other text.
std::optional<ScannerInfo> parse_device_line(std::string_view line);

std::expected<std::vector<ScannerInfo>, std::string> list_scanners();
// Never fails: a failure is an empty list and a note.
std::vector<scanner_options::DeviceOption> device_options(const std::string& device);
std::expected<std::string, std::string> get_scanner_options(const std::string& device);

// The arguments appended to the scanimage command for one scan.
std::vector<std::string> scan_arguments(const ScanOptions& o);
std::expected<ScanResult, std::string> scan_image(const ScanOptions& o);

// The pause before the second attempt of a scan; tests hand in their own.
using Wait = std::function<void(std::chrono::milliseconds)>;
void set_scan_retry_wait(Wait wait);

}  // namespace brevane::external
