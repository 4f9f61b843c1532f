// The 18 share_* commands as the command table binds them. Each reaches the shared
// controller through the application state and runs on the blocking pool; every
// refusal is a Failure record {key, message, params}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "share/host/discovery.hpp"
#include "share/protocol/boundary.hpp"
#include "src/shell/command.hpp"
#include "src/sharing/sharing.hpp"

namespace brevane::sharing {

using shell::Context;
using shell::Outcome;

// A Failure as a command's rejection: members ordered by name, "params" always present.
json::Value failure_json(const Failure& f);

Outcome share_status_command(const Context& c);
Outcome share_execute_command(const Context& c, const share::CommandArg& command);
Outcome share_connect_command(const Context& c, const std::string& fingerprint, const std::string& login,
                              const std::string& password);
Outcome share_disconnect_command(const Context& c);
Outcome share_nearby_command(const Context& c);
Outcome share_pair_command(const Context& c, const share::NearbyHost& host, const std::string& code);
Outcome share_pair_address_command(const Context& c, const std::string& address, const std::string& code);
Outcome share_forget_host_command(const Context& c, const std::string& fingerprint);
Outcome share_set_library_command(const Context& c, const std::optional<std::string>& folder);
Outcome share_set_office_name_command(const Context& c, const std::string& name);
Outcome share_add_person_command(const Context& c, const std::string& login, const std::string& display_name,
                                 share::Role role, const std::string& password);
Outcome share_update_person_command(const Context& c, std::int64_t id, const PersonChange& change);
Outcome share_remove_person_command(const Context& c, std::int64_t id);
Outcome share_revoke_device_command(const Context& c, std::int64_t id);
Outcome share_start_command(const Context& c);
Outcome share_stop_command(const Context& c);
// A damaged office book or host key moved aside (never overwritten); answers the status.
Outcome share_start_afresh_command(const Context& c);
Outcome share_begin_pairing_command(const Context& c);
Outcome share_cancel_pairing_command(const Context& c);

}  // namespace brevane::sharing
