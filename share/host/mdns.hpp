// The multicast DNS responder behind discovery: register one service, browse one type.
// Everything the program decides about names, TXT values and addresses lives in
// discovery.cpp; this layer only talks to the responder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/host/discovery.hpp"

namespace brevane::share::discovery::mdns {

struct Fault {
    enum class Stage { Start, Describe, Publish, Browse };
    Stage stage = Stage::Start;
    std::string text;  // the responder's own words
};

struct ServiceDescription {
    std::string type;      // "_brevane._tcp"
    std::string instance;  // a valid DNS label
    std::uint16_t port = 0;
    std::vector<std::string> txt;
};

// A registered service; destroying it withdraws the service and stops the responder
// connection without waiting for either.
class Registration {
public:
    virtual ~Registration() = default;
    // Why the service is not published now, when registering it failed after the
    // responder had accepted it (the responder stopped, a failed re-registration).
    virtual std::optional<Fault> fault() const = 0;
};

// Starts the responder connection, checks the description (txt_fault, a valid name), then
// registers it.
std::expected<std::unique_ptr<Registration>, Fault> register_service(const ServiceDescription& service);

// Reports every resolution of a service of the type until the deadline, or until the
// responder's event stream closes. on_resolved runs on the responder's thread, one call at
// a time.
std::expected<void, Fault> browse(const std::string& type, std::chrono::steady_clock::time_point deadline,
                                  const std::function<void(ResolvedService)>& on_resolved);

}  // namespace brevane::share::discovery::mdns
