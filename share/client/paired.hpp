// The hosts this desk has paired with, as kept in "paired.json" (with their device
// tokens), and the file's reader and writer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "share/protocol/secret.hpp"

namespace brevane::share::client {

struct PairedHost {
    std::string fingerprint;
    Secret device_token;
    std::string office;
    std::string server;
    std::optional<std::string> address;
    bool operator==(const PairedHost&) const = default;
};

// Pretty, two spaces per level, no newline at the end; "[]" when empty.
std::string write_paired_hosts(const std::vector<PairedHost>& hosts);
// The whole list or the reason it cannot be read; one bad entry fails the whole list.
std::expected<std::vector<PairedHost>, std::string> read_paired_hosts(std::string_view text);

}  // namespace brevane::share::client
