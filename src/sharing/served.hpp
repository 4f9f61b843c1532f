// The running host as the controller keeps it while it shares.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "share/host/discovery.hpp"
#include "share/host/server.hpp"
#include "src/sharing/sharing.hpp"

namespace brevane::sharing {

struct Served {
    std::unique_ptr<share::server::ServerHandle> handle;
    std::optional<share::discovery::Advertisement> advert;
    std::optional<std::string> advert_failure;  // why publishing failed, when it did
    std::optional<std::string> address;  // shown to the people who pair by address
    std::optional<std::string> code;     // the pairing code last shown
};

}  // namespace brevane::sharing
