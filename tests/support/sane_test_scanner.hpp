// SANE's test backend through a configuration folder of our own: scanimage then sees
// only the virtual devices and never probes the network.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace brevane::testing {

class SaneTestScanner {
public:
    // Empty when the test backend is here; else why not.
    std::string start(const std::filesystem::path& dir, const std::string& read_status = "Default") {
        namespace fs = std::filesystem;
        const fs::path system_conf = "/etc/sane.d/test.conf";
        if (!fs::exists(system_conf)) return "SANE's test backend is not installed";
        fs::create_directories(dir);
        dir_ = dir;
        std::ifstream in(system_conf);
        std::stringstream conf;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("read-status-code", 0) == 0) line = "read-status-code \"" + status_name(read_status) + "\"";
            // A small page: scans stay quick and the backend's reader never fills its pipe.
            if (line.rfind("br_x", 0) == 0) line = "br_x 20.0";
            if (line.rfind("br_y", 0) == 0) line = "br_y 20.0";
            conf << line << "\n";
        }
        std::ofstream(dir / "test.conf") << conf.str();
        std::ofstream(dir / "dll.conf") << "test\n";
        const char* old = std::getenv("SANE_CONFIG_DIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
        active_ = true;
        return "";
    }
    // An empty device list: scanimage then says no scanner was identified.
    void no_backends() const { std::ofstream(dir_ / "dll.conf") << ""; }
    void stop() {
        if (!active_) return;
        if (saved_) {
            ::setenv("SANE_CONFIG_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("SANE_CONFIG_DIR");
        }
        active_ = false;
    }
    ~SaneTestScanner() { stop(); }

private:
    static std::string status_name(const std::string& s) { return s == "Default" ? s : "SANE_STATUS_" + s; }
    std::filesystem::path dir_;
    std::optional<std::string> saved_;
    bool active_ = false;
};

}  // namespace brevane::testing
