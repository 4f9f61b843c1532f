/*
 * Turns the sharing state into the JSON the front end reads, from the smallest records up to one
 * object for the whole state. Nested parts are built first and moved into their parent, so each
 * conversion works on its own copies and leaves the record as it was. Keys are written even when
 * there is no value behind them, so a reader tells absence by the value and not by a missing key.
 */
#include "src/sharing/status.hpp"

namespace brevane::sharing {

namespace {
// Absent text becomes a default json::Value, which stays distinct from a present but empty string.
json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
}  // namespace

json::Value KnownHost::to_json() const {
    return json::object({{"office", office}, {"server", server}, {"fingerprint", fingerprint},
                         {"address", optional_text(address)}});
}

// The role goes out as its name, not as the enum's number, so reordering the enum does not change
// what the page receives.
json::Value Session::to_json() const {
    return json::object({{"office", office},
                         {"server", server},
                         {"fingerprint", fingerprint},
                         {"signed_in_as", signed_in_as},
                         {"role", std::string(share::role_name(role))},
                         {"address", optional_text(address)}});
}

json::Value ShareStatus::to_json() const {
    // Stays a default value while no pairing is shown; the key is written below either way.
    json::Value pairing;
    if (hosting.pairing)
        pairing = json::object({{"code", hosting.pairing->code}, {"seconds_left", hosting.pairing->seconds_left}});
    json::Value h = json::object({{"on", hosting.on},
                                  {"address", optional_text(hosting.address)},
                                  {"fingerprint", optional_text(hosting.fingerprint)},
                                  {"pairing", std::move(pairing)},
                                  {"connected", json::Array(hosting.connected)},
                                  {"advertisement_error", optional_text(hosting.advertisement_error)}});
    json::Array people;
    for (const auto& p : office.people) people.push_back(p.to_json());
    json::Array devices;
    for (const auto& d : office.devices) devices.push_back(d.to_json());
    json::Value o = json::object({{"name", office.name},
                                  {"server", office.server},
                                  {"people", std::move(people)},
                                  {"devices", std::move(devices)},
                                  {"library", optional_text(office.library)}});
    json::Array known;
    for (const auto& k : known_hosts) known.push_back(k.to_json());
    json::Array aside;
    for (const auto& [file, path] : set_aside) aside.push_back(json::object({{"file", file}, {"path", path}}));
    // The locals are moved in here and must not be read afterwards.
    return json::object({{"hosting", std::move(h)},
                         {"office", std::move(o)},
                         {"known_hosts", std::move(known)},
                         {"session", session ? session->to_json() : json::Value()},
                         {"set_aside", std::move(aside)}});
}

}  // namespace brevane::sharing
