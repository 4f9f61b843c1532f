// The real xdg-desktop-portal on a private session bus, its Print interface answered by
// tests/support/print_portal_backend.py from print_answer.json in the test's folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbus_session.hpp"

namespace brevane::testing {

class PrintPortalHarness {
public:
    // Empty when everything runs; else why not. with_print: whether the backend's portal
    // file names the Print interface (without it the portal serves no Print).
    std::string start(const fs::path& dir, bool with_print = true) {
        dir_ = dir;
        if (!fs::exists("/usr/libexec/xdg-desktop-portal")) return "xdg-desktop-portal is not installed";
        if (!bus_.start(dir)) return "dbus-daemon did not start";
        fs::create_directories(dir / "portals");
        std::ofstream(dir / "portals" / "test.portal")
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces="
            << (with_print ? "org.freedesktop.impl.portal.Print" : "org.freedesktop.impl.portal.Inhibit")
            << "\nUseIn=test\n";
        answer(R"({"prepare": {"response": 1}})");
        const fs::path script = fs::path(__FILE__).parent_path() / "print_portal_backend.py";
        std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
        if (!backend_.start({"/usr/bin/python3", script.string(), dir.string()}, env, dir / "backend.log"))
            return "the test backend did not start";
        if (backend_.read_line() != "ready") return "the test backend did not take its name";
        env["XDG_DESKTOP_PORTAL_DIR"] = (dir / "portals").string();
        env["XDG_CURRENT_DESKTOP"] = "test";
        if (!portal_.start({"/usr/libexec/xdg-desktop-portal", "-r"}, env, dir / "portal.log"))
            return "xdg-desktop-portal did not start";
        if (!bus_.wait_for_name("org.freedesktop.portal.Desktop")) return "xdg-desktop-portal took no name";
        use_bus(bus_.address());
        return "";
    }
    // Points this process's session bus at `address` until stop().
    void use_bus(const std::string& address) {
        if (!saved_) {
            const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            saved_ = old ? std::string(old) : std::string();
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void stop_portal() { portal_.stop(); }
    void stop() {
        portal_.stop();
        backend_.stop();
        bus_.stop();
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
    const std::string& address() const { return bus_.address(); }

    void answer(const std::string& json) const { std::ofstream(dir_ / "print_answer.json") << json; }
    // The calls the backend got so far, one JSON text each, and forgets them.
    std::vector<std::string> take_requests() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "print_requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        in.close();
        fs::remove(dir_ / "print_requests.jsonl");
        return out;
    }

private:
    fs::path dir_;
    PrivateBus bus_;
    Child backend_;
    Child portal_;
    std::optional<std::string> saved_;
};

}  // namespace brevane::testing
