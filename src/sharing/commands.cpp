/*
 * Turns the window's share commands into calls on the shared Sharing controller, and the results
 * into answers. Many go through then_status, which runs one operation and then replies with the
 * whole status, so the window can redraw from a single reply; execute, connect, nearby and the two
 * pairing commands return their own result instead. Every command takes the controller from the
 * application state and refuses with share.err.internal when there is none. A failure from the
 * controller is passed on as its JSON record.
 */
#include "src/sharing/commands.hpp"

namespace brevane::sharing {

namespace {

Outcome refuse(const Failure& f) { return std::unexpected(failure_json(f)); }

// Copies the shared_ptr, so the controller lives until the command returns even if the application
// state lets go of it meanwhile.
std::shared_ptr<Sharing> controller(const Context& c) { return c.state.sharing; }

Outcome not_ready() {
    return refuse(keyed("share.err.internal", "sharing is not available in this window"));
}

// The operation, then, only when it succeeded, the whole status.
template <class F>
Outcome then_status(const Context& c, F&& op) {
    auto s = controller(c);
    if (!s) return not_ready();
    if (auto r = op(*s); !r) return refuse(r.error());
    // The operation may succeed and the status still fail: the caller then gets the status failure
    // although the change stands.
    auto st = s->status();
    if (!st) return refuse(st.error());
    return shell::answer(st->to_json());
}

}  // namespace

json::Value failure_json(const Failure& f) { return f.to_json(); }

Outcome share_status_command(const Context& c) {
    // The operation does nothing, which leaves just the status.
    return then_status(c, [](Sharing&) -> Result<void> { return {}; });
}

Outcome share_execute_command(const Context& c, const share::CommandArg& command) {
    auto s = controller(c);
    if (!s) return not_ready();
    auto r = s->execute(command.command);
    if (!r) return refuse(r.error());
    // The answer is already JSON text from the protocol's writer and is passed on as text rather
    // than built again as a json::Value.
    return shell::Answer::json_text(share::boundary::write_answer(*r));
}

Outcome share_connect_command(const Context& c, const std::string& fingerprint, const std::string& login,
                              const std::string& password) {
    auto s = controller(c);
    if (!s) return not_ready();
    auto r = s->connect(fingerprint, login, password);
    if (!r) return refuse(r.error());
    return shell::answer(r->to_json());
}

Outcome share_disconnect_command(const Context& c) {
    return then_status(c, [](Sharing& s) -> Result<void> {
        // disconnect() has no result to fail with, so the empty success is made here for
        // then_status.
        s.disconnect();
        return {};
    });
}

Outcome share_nearby_command(const Context& c) {
    auto s = controller(c);
    if (!s) return not_ready();
    auto r = s->nearby();
    if (!r) return refuse(r.error());
    // No host found gives an empty array, not a refusal.
    json::Array out;
    for (const auto& h : *r) out.push_back(h.to_json());
    return shell::answer(json::Value(std::move(out)));
}

Outcome share_pair_command(const Context& c, const share::NearbyHost& host, const std::string& code) {
    auto s = controller(c);
    if (!s) return not_ready();
    auto r = s->pair(host, code);
    if (!r) return refuse(r.error());
    return shell::answer(r->to_json());
}

Outcome share_pair_address_command(const Context& c, const std::string& address, const std::string& code) {
    auto s = controller(c);
    if (!s) return not_ready();
    auto r = s->pair_address(address, code);
    if (!r) return refuse(r.error());
    return shell::answer(r->to_json());
}

Outcome share_forget_host_command(const Context& c, const std::string& fingerprint) {
    return then_status(c, [&](Sharing& s) -> Result<void> {
        s.forget_host(fingerprint);
        return {};
    });
}

Outcome share_set_library_command(const Context& c, const std::optional<std::string>& folder) {
    return then_status(c, [&](Sharing& s) {
        return s.set_library(folder ? std::optional<fs::path>(fs::path(*folder)) : std::nullopt);
    });
}

Outcome share_set_office_name_command(const Context& c, const std::string& name) {
    return then_status(c, [&](Sharing& s) { return s.set_office_name(name); });
}

Outcome share_add_person_command(const Context& c, const std::string& login, const std::string& display_name,
                                 share::Role role, const std::string& password) {
    return then_status(c, [&](Sharing& s) -> Result<void> {
        auto r = s.add_person(login, display_name, role, password);
        if (!r) return std::unexpected(r.error());
        // The new person's id is dropped, as then_status looks only at success; the window finds
        // the person in the status.
        return {};
    });
}

Outcome share_update_person_command(const Context& c, std::int64_t id, const PersonChange& change) {
    return then_status(c, [&](Sharing& s) { return s.update_person(id, change); });
}

Outcome share_remove_person_command(const Context& c, std::int64_t id) {
    return then_status(c, [&](Sharing& s) { return s.remove_person(id); });
}

Outcome share_revoke_device_command(const Context& c, std::int64_t id) {
    return then_status(c, [&](Sharing& s) { return s.revoke_device(id); });
}

Outcome share_start_command(const Context& c) {
    return then_status(c, [](Sharing& s) { return s.start(); });
}

Outcome share_start_afresh_command(const Context& c) {
    // The status that follows asks for the engine again, so a book that still cannot be used shows
    // up as this command's failure.
    return then_status(c, [](Sharing& s) { return s.start_afresh(); });
}

Outcome share_stop_command(const Context& c) {
    return then_status(c, [](Sharing& s) -> Result<void> {
        s.stop();
        return {};
    });
}

Outcome share_begin_pairing_command(const Context& c) {
    return then_status(c, [](Sharing& s) { return s.begin_pairing(); });
}

Outcome share_cancel_pairing_command(const Context& c) {
    return then_status(c, [](Sharing& s) { return s.cancel_pairing(); });
}

}  // namespace brevane::sharing
