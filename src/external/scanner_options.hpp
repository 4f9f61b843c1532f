// Reading scanimage's option help and its error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace brevane::external::scanner_options {

struct DeviceOption {
    std::string name;
    std::vector<std::string> values;  // the "|" choices; empty for ranges and free values
    bool active = true;               // false when the current value reads "inactive"
};

json::Value to_json(const DeviceOption& o);
json::Value to_json(const std::vector<DeviceOption>& list);

// One option line, given without its two leading dashes.
std::optional<DeviceOption> parse_option_line(std::string_view rest);

// The options of the "Options specific to device" section, first occurrence of each name.
std::vector<DeviceOption> parse_device_options(std::string_view help);

// Whether a failed scan's error text says the device may answer after a short wait.
bool worth_retrying(std::string_view error_text);

}  // namespace brevane::external::scanner_options
