// Shared helpers of the library and markup tests: folders, PDF bytes, a clock, and real
// file-system faults (a small tmpfs, permissions that bind even for root).
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"

namespace libtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::vector<std::uint8_t> pdf(std::string_view body = "") {
    std::string s = "%PDF-1.7\n";
    s += body;
    s += "\n%%EOF\n";
    return {s.begin(), s.end()};
}

inline void put_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string slurp(const fs::path& p) {
    auto t = brevane::files::read_all(p);
    return t ? *t : std::string("<missing>");
}

inline std::chrono::system_clock::time_point at(int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// 2026-01-02T03:04:05Z
inline constexpr int64_t kStart = 1767323045;

// Root reads and writes every file; these tests need permission bits to bind, so the
// effective DAC capabilities are dropped while one lives (and put back after).
class NoOverride {
public:
    NoOverride() {
        if (::geteuid() != 0) return;
        if (syscall(SYS_capget, &head_, data_) != 0) return;
        saved_[0] = data_[0];
        saved_[1] = data_[1];
        data_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &head_, data_) == 0;
    }
    ~NoOverride() {
        if (active_) syscall(SYS_capset, &head_, saved_);
    }
    NoOverride(const NoOverride&) = delete;
    NoOverride& operator=(const NoOverride&) = delete;

private:
    __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data_[2]{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// Mounts made by a test stay in a mount namespace of this process alone.
inline bool private_mounts() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto put = [](const char* file, const std::string& text) {
            std::ofstream f(file);
            f << text;
            return bool(f);
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
        if (!put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    state = 1;
    return true;
}

// A tmpfs of the given size at dir, unmounted (lazily) when the owner goes.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, std::size_t bytes) : dir_(dir) {
        fs::create_directories(dir);
        if (!private_mounts()) return;
        const std::string opts = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() { unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return mounted_; }
    void unmount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    // Fills the disk to the last byte.
    void fill() {
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void unfill() { fs::remove(dir_ / "filler"); }

private:
    fs::path dir_;
    bool mounted_ = false;
};

}  // namespace libtest
