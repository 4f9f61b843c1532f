// The whole sharing state as the front end shows it, and the records inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "share/host/office.hpp"
#include "share/protocol/records.hpp"

namespace brevane::sharing {

struct PairingShown {
    std::string code;
    std::uint64_t seconds_left = 0;
};

struct ConnectedView {
    std::string person;
    std::string device;
    std::string address;
};

struct Hosting {
    bool on = false;
    std::optional<std::string> address;
    std::optional<std::string> fingerprint;
    std::optional<PairingShown> pairing;
    std::vector<json::Value> connected;  // the server's own records, as it writes them
    // Why the host is not advertised on the network, when publishing it failed.
    std::optional<std::string> advertisement_error;
};

struct OfficeView {
    std::string name;
    std::string server;
    std::vector<share::office::PersonRow> people;
    std::vector<share::office::DeviceRow> devices;
    std::optional<std::string> library;
};

struct KnownHost {
    std::string office;
    std::string server;
    std::string fingerprint;
    std::optional<std::string> address;
    json::Value to_json() const;
};

struct Session {
    std::string office;
    std::string server;
    std::string fingerprint;
    std::string signed_in_as;
    share::Role role = share::Role::Viewer;
    std::optional<std::string> address;
    json::Value to_json() const;
};

struct ShareStatus {
    Hosting hosting;
    OfficeView office;
    std::vector<KnownHost> known_hosts;
    // State files that could not be read and were moved out of the way: {"file", "path"} each,
    // "path" being where the damaged copy is kept.
    std::vector<std::pair<std::string, std::string>> set_aside;
    std::optional<Session> session;
    json::Value to_json() const;
};

}  // namespace brevane::sharing
