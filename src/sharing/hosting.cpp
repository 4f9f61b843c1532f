// Hosting on and off, the pairing window, and the host's part of the status.
#include <chrono>

#include "src/sharing/served.hpp"

namespace brevane::sharing {

namespace server = share::server;
namespace discovery = share::discovery;

namespace {

Failure connected_elsewhere() {
    return keyed("share.err.connectedElsewhere",
                 "this window is connected to another office \u2014 disconnect before hosting");
}

// Publishes the host; a failure is kept for the status, and hosting goes on unadvertised.
void advertise(Served& served, const std::string& name) {
    auto advert = served.handle->publish(name, &discovery::Advertisement::publish);
    if (advert) served.advert.emplace(std::move(*advert));
    else served.advert_failure = advert.error().text();
}

}  // namespace

Result<void> Sharing::start() {
    // Under the running-server lock, which a join holds while it checks and reserves:
    // hosting and joining never both go ahead.
    std::lock_guard lock(served_mutex_);
    // joining_ counts joins under way that may not have filled the desk slot yet; the slot itself
    // is looked at next, so a join is seen at either stage.
    if (joining_ > 0) return std::unexpected(connected_elsewhere());
    {
        std::lock_guard desk(desk_->mutex);
        if (desk_->desk) return std::unexpected(connected_elsewhere());
    }
    // Already hosting counts as success, so a second start changes nothing.
    if (served_) return {};
    if (options_.on_starting) options_.on_starting();
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    // Checked before binding, so the window gets the failure that names the folder rather than a
    // general bind error.
    if (auto bad = damaged_host_key()) return std::unexpected(std::move(*bad));
    const std::string name = computer_name();
    auto bound = server::Server::bind(options_.listen_address, options_.port, *e, name, server::kHandshakeTimeout,
                                      options_.server);
    // Whatever made the first bind fail, the second try uses port 0, where the system picks a free
    // port; an error reported below is that of the second try.
    if (!bound)
        bound = server::Server::bind(options_.listen_address, 0, *e, name, server::kHandshakeTimeout, options_.server);
    if (!bound) return std::unexpected(Failure::from(std::move(bound.error())));
    // Read from the bound server, since the fallback may have changed it, and before bound is
    // moved into spawn.
    const std::uint16_t port = bound->port();
    auto served = std::make_unique<Served>();
    served->handle = std::make_unique<server::ServerHandle>(server::Server::spawn(std::move(*bound)));
    if (!served->handle->accepting())
        return std::unexpected(keyed("share.err.internal", "the share server could not start its accept thread"));
    // No responder: the host runs unadvertised and desks are given its address.
    if (options_.advertise) advertise(*served, name);
    if (auto lan = discovery::lan_address()) served->address = lan->text() + ":" + std::to_string(port);
    // Stored last: every earlier failure drops the local Served and leaves served_ empty.
    served_ = std::move(served);
    return {};
}

void Sharing::stop() {
    // Moved out under the lock and torn down after it, so a status call need not wait for the
    // accept thread to end.
    std::unique_ptr<Served> taken;
    {
        std::lock_guard lock(served_mutex_);
        taken = std::move(served_);
    }
    if (!taken) return;
    // The server first (its accept thread is joined), then the advertisement.
    taken->handle.reset();
    taken->advert.reset();
}

Result<void> Sharing::begin_pairing() {
    std::lock_guard lock(served_mutex_);
    if (!served_) return std::unexpected(keyed("share.err.notHosting", "this computer is not sharing"));
    served_->code = served_->handle->begin_pairing();
    return {};
}

Result<void> Sharing::cancel_pairing() {
    std::lock_guard lock(served_mutex_);
    if (!served_) return std::unexpected(keyed("share.err.notHosting", "this computer is not sharing"));
    served_->handle->cancel_pairing();
    served_->code.reset();
    return {};
}

Hosting Sharing::hosting_view() {
    Hosting h;
    std::lock_guard lock(served_mutex_);
    if (!served_) return h;
    h.on = true;
    h.address = served_->address;
    h.fingerprint = served_->handle->fingerprint();
    // The code is kept after its window closes, so pairing_open_for() decides whether it is still
    // shown.
    if (served_->code) {
        if (auto left = served_->handle->pairing_open_for()) {
            // duration_cast cuts toward zero, so 59.9 seconds shows as 59. A negative rest is made
            // 0 before the unsigned cast, which would turn -1 into a huge number.
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*left).count();
            h.pairing = PairingShown{*served_->code, static_cast<std::uint64_t>(secs < 0 ? 0 : secs)};
        }
    }
    for (const auto& d : served_->handle->connected()) h.connected.push_back(d.to_json());
    // With an advertisement its later fault is reported, otherwise the reason publishing failed,
    // which is empty when advertising is switched off.
    if (served_->advert) {
        if (auto f = served_->advert->fault()) h.advertisement_error = f->text();
    } else {
        h.advertisement_error = served_->advert_failure;
    }
    return h;
}

std::optional<std::string> Sharing::own_fingerprint() {
    std::lock_guard lock(served_mutex_);
    if (!served_) return std::nullopt;
    return served_->handle->fingerprint();
}

// Withdraws the old advertisement before publishing again, with the computer name read anew; the
// server and an open pairing window carry on.
void Sharing::renew_advertisement() {
    std::lock_guard lock(served_mutex_);
    if (!served_) return;
    served_->advert.reset();
    served_->advert_failure.reset();
    if (options_.advertise) advertise(*served_, computer_name());
}

}  // namespace brevane::sharing
