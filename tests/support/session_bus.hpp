// A private D-Bus daemon for one test: started in a folder of its own, stopped by
// the process id it was started with.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace brevane::testing {

// Runs dbus-daemon as a child process and hands the test its address. start makes the folder,
// forks the daemon and blocks until it prints its address on a pipe. From then on the object owns
// both process and folder, and its destructor stops the first before deleting the second.
class PrivateBus {
public:
    // config: a bus configuration to run with; empty for the standard session bus.
    static std::optional<PrivateBus> start(const std::string& config = {}) {
        char tmpl[] = "/tmp/brevane_bus_XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return std::nullopt;
        PrivateBus bus;
        bus.dir_ = tmpl;
        std::string config_arg = "--session";
        if (!config.empty()) {
            std::ofstream(bus.dir_ / "bus.conf") << config;
            config_arg = "--config-file=" + (bus.dir_ / "bus.conf").string();
        }
        int out[2];
        if (::pipe(out) != 0) return std::nullopt;
        pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        bus.pid_ = pid;
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // If the exec fails, the child exits with 127 and the last write end of the pipe closes,
        // so the read loop ends with nothing collected. Returning here lets the destructor of bus
        // reap the child and remove the folder.
        if (line.empty()) return std::nullopt;
        bus.address_ = line;
        return bus;
    }

    // Ownership must pass to one object only: a pid or folder left in other would make its
    // destructor stop the daemon the new object still uses.
    PrivateBus(PrivateBus&& other) noexcept
        : pid_(other.pid_), address_(std::move(other.address_)), dir_(std::move(other.dir_)) {
        other.pid_ = -1;
        other.dir_.clear();
    }
    PrivateBus& operator=(PrivateBus&&) = delete;
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    PrivateBus() = default;
    pid_t pid_ = -1;
    std::string address_;
    std::filesystem::path dir_;
};

}  // namespace brevane::testing
