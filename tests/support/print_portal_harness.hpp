// The real xdg-desktop-portal on a private session bus, its Print interface answered by
// tests/support/print_portal_backend.py from print_answer.json in the test's folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/dbus_session.hpp"

namespace brevane::testing {

// The program reaches the portal through this process's session bus, which start()
// points at the private one until stop().
class PrintPortalHarness : public PortalHarness {
public:
    PrintPortalHarness()
        : PortalHarness({"org.freedesktop.impl.portal.Print", "print_portal_backend.py", "print_answer.json",
                         "print_requests.jsonl", R"({"prepare": {"response": 1}})"}) {}

    // with_print: whether the backend's portal file names the Print interface (without it
    // the portal serves no Print).
    std::string start(const fs::path& dir, bool with_print = true) {
        spec_.interfaces = with_print ? "org.freedesktop.impl.portal.Print" : "org.freedesktop.impl.portal.Inhibit";
        std::string why = PortalHarness::start(dir);
        if (why.empty()) use_bus(address());
        return why;
    }
    // Points this process's session bus at `address` until stop().
    void use_bus(const std::string& address) {
        if (!saved_) {
            const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            saved_ = old ? std::string(old) : std::string();
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void stop() {
        PortalHarness::stop();
        if (saved_) {
            if (saved_->empty()) {
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            } else {
                ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
            }
            saved_.reset();
        }
    }
    ~PrintPortalHarness() { stop(); }

private:
    std::optional<std::string> saved_;
};

}  // namespace brevane::testing
