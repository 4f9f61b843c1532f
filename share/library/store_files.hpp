// File helpers of the office library and its markup store: replacing a file in one
// step, the library's time text, file status, and setting a damaged state file aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "base/clock.hpp"
#include "share/protocol/command_error.hpp"

namespace brevane::share::library {

namespace fs = std::filesystem;

// A system failure: the errno value it came from.
using Errno = int;

struct WriteRules {
    bool flush = true;           // fsync the file before the rename
    bool no_replace = false;     // the rename fails with EEXIST when the target exists meanwhile
    const fs::path* floor = nullptr;  // missing folders are made only below this one, which must exist
};

// Makes dir and every missing folder above it (0777 before the umask), never floor or above.
std::expected<void, Errno> make_dirs(const fs::path& dir, const fs::path* floor);

// ".<name>.brevane-saving" beside the target; a long name is cut (on a character boundary)
// so that the temporary's name still fits in 255 bytes.
std::string saving_name(std::string_view name);
fs::path saving_name(const fs::path& target);

// Writes bytes to temp (a stale one removed first, then created new with O_EXCL|O_NOFOLLOW,
// 0666 before the umask), flushes it and renames it over target. The temporary is removed
// on every failure.
std::expected<void, Errno> write_via(const fs::path& target, const fs::path& temp, std::string_view bytes,
                                     const WriteRules& rules = {});
// The same in a folder open as dirfd, names relative to it.
std::expected<void, Errno> write_at(int dirfd, const std::string& name, const std::string& temp,
                                    std::string_view bytes, const WriteRules& rules = {});
// The same from an open file's content.
std::expected<void, Errno> copy_at(int source_fd, int dirfd, const std::string& name, const std::string& temp,
                                   const WriteRules& rules = {});

// write_via with the hidden ".<name>.brevane-saving" temporary.
std::expected<void, Errno> write_atomically(const fs::path& target, std::string_view bytes,
                                            const WriteRules& rules = {});

// "the library could not be read or written: {}"
CommandError io(Errno err);
CommandError io(std::string_view description);

// Now, as RFC 3339 UTC with whole seconds and "Z".
std::string now(const clock::Clock& clock);

// The time text of a file time in milliseconds, floored to the second; none outside years 0 to 9999.
std::optional<std::string> time_text(std::int64_t mtime_ms);

struct FileStat {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(const FileStat&) const = default;
};
// Size and modification time, following links; none when the lookup fails.
std::optional<FileStat> stat(const fs::path& p);
FileStat from_stat(const struct ::stat& st);

// A document id with everything but ASCII letters and digits removed.
std::string file_form(std::string_view id);

// Moves a state file that cannot be used out of the way as "<name>.damaged-<UTC time>".
std::expected<void, Errno> set_aside(const fs::path& p, const clock::Clock& clock);

// The number of an id "d<digits>" at the start of a state file's name ("d12.json", "d12"), if any.
std::optional<std::uint64_t> id_number(std::string_view name);

// An unsigned decimal that fits in 64 bits, a leading "+" and leading zeros allowed.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// Descriptor helpers: closes on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace brevane::share::library
