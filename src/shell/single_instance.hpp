// One process per user session: the first launch owns a name on the session bus and
// serves Open; a later launch hands its command line over and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brevane::shell::single_instance {

inline constexpr const char* kBusName = "com.korrimundgroup.brevane.SingleInstance";
inline constexpr const char* kObjectPath = "/com/korrimundgroup/brevane/SingleInstance";
inline constexpr const char* kInterface = "com.korrimundgroup.brevane.SingleInstance";

// Called on the guard's own thread with a later launch's argv and working folder.
using HandOver = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

// The owner's side: the connection holding the name and the thread answering Open
// with a main context of its own, so a busy window does not stall a later launch.
class Guard {
public:
    struct Impl;
    explicit Guard(std::unique_ptr<Impl> impl);
    // Releases the name and stops the thread; no hand-over runs after it returns.
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Starts answering Open; calls that arrived before wait until now.
    void serve(HandOver on_open);

private:
    std::unique_ptr<Impl> impl_;
};

struct Claim {
    enum class Role { Owner, HandedOver, Alone };
    Role role = Role::Alone;
    std::unique_ptr<Guard> guard;  // for the owner
    std::string error;             // why the guard is not available (alone)
};

// The session bus address of the environment: DBUS_SESSION_BUS_ADDRESS, else the
// bus socket in XDG_RUNTIME_DIR. Never starts a bus.
std::string session_bus_address();

// Takes the name on the bus at `address` or, when another process holds it, calls its
// Open with argv and cwd (waiting for the answer, whose errors are ignored).
Claim claim(const std::string& address, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace brevane::shell::single_instance
