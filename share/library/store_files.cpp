/*
 * Writes files so that a reader finds either the old content or the complete new one: the bytes go
 * to a temporary in the same folder, which is then renamed onto the target. write_via prepares the
 * folder and calls write_at; write_at and copy_at both begin with create_temp and end with finish.
 * The other functions turn ids, times and file data into the forms the library stores, and move
 * unusable files out of the way.
 */
#include "share/library/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::share::library {

// A negative number means that nothing is owned.
Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// The old descriptor is closed before the new one is taken over. Without the self check, assigning
// an object to itself would close the descriptor it goes on holding.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Climbs to the nearest folder that exists and creates the missing ones on the way back down. Only
// path lengths are compared with the floor, so dir must be the floor or lie below it.
std::expected<void, Errno> make_dirs(const fs::path& dir, const fs::path* floor) {
    if (dir.empty()) return {};
    struct ::stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(ENOTDIR);
    }
    if (errno != ENOENT) return std::unexpected(errno);
    // The floor (the library folder) is never made again once it has gone.
    if (floor && dir.native().size() <= floor->native().size()) return std::unexpected(ENOENT);
    if (auto up = make_dirs(dir.parent_path(), floor); !up) return up;
    // EEXIST is fine: someone else may have made the folder since the check above.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    return {};
}

std::string saving_name(std::string_view name) {
    std::string text = text::lossy_utf8(name);
    // File names are commonly limited to 255 bytes. The leading dot and the 15 bytes of
    // ".brevane-saving" take 16, which leaves 239.
    std::size_t n = 255 - 16;
    // A cut at 239 could split a UTF-8 character, so the loop steps back over continuation bytes.
    // If a three-byte character starts at 238, the cut moves to 238 and the character goes as a
    // whole.
    if (text.size() > n) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
    }
    return "." + text + ".brevane-saving";
}

// The temporary sits beside its target because a rename works only within one file system.
fs::path saving_name(const fs::path& target) {
    return target.parent_path() / saving_name(std::string_view(target.filename().native()));
}

namespace {

// Creates the temporary new; a stale one of an earlier failure is removed first.
std::expected<Fd, Errno> create_temp(int dirfd, const std::string& temp) {
    // Two writers must not use the same temporary name at once, as the second would remove the
    // first one's file here.
    if (::unlinkat(dirfd, temp.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
    const int fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    return Fd(fd);
}

std::expected<void, Errno> finish(int dirfd, Fd file, const std::string& name, const std::string& temp,
                                  const WriteRules& rules) {
    // The error comes in as an argument, so it is read from errno before unlinkat can overwrite
    // it.
    auto fail = [&](int err) -> std::expected<void, Errno> {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return std::unexpected(err);
    };
    // Flushing before the rename keeps the new name from pointing to content that a power cut
    // could still lose.
    if (rules.flush && ::fsync(file.get()) != 0) return fail(errno);
    // release() gives up ownership first, so the destructor does not close the number again. Some
    // file systems report a failed write only at close, hence the check.
    if (::close(file.release()) != 0) return fail(errno);
    if (rules.no_replace) {
        // An existing target makes this fail with EEXIST, which goes back to the caller.
        if (::renameat2(dirfd, temp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL) return fail(errno);
            // File systems without the flag: a hard link never replaces either.
            if (::linkat(dirfd, temp.c_str(), dirfd, name.c_str(), 0) != 0) return fail(errno);
            ::unlinkat(dirfd, temp.c_str(), 0);
        }
    } else if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
        return fail(errno);
    }
    return {};
}

}  // namespace

std::expected<void, Errno> write_at(int dirfd, const std::string& name, const std::string& temp,
                                    std::string_view bytes, const WriteRules& rules) {
    auto file = create_temp(dirfd, temp);
    if (!file) return std::unexpected(file.error());
    int err = 0;
    if (!files::write_all(file->get(), bytes, err)) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return std::unexpected(err);
    }
    return finish(dirfd, std::move(*file), name, temp, rules);
}

// Copies from the current position of source_fd, which stays open and belongs to the caller.
std::expected<void, Errno> copy_at(int source_fd, int dirfd, const std::string& name, const std::string& temp,
                                   const WriteRules& rules) {
    auto file = create_temp(dirfd, temp);
    if (!file) return std::unexpected(file.error());
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(source_fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            const int err = errno;
            ::unlinkat(dirfd, temp.c_str(), 0);
            return std::unexpected(err);
        }
        if (n == 0) break;
        int err = 0;
        if (!files::write_all(file->get(), std::string_view(buf, static_cast<std::size_t>(n)), err)) {
            ::unlinkat(dirfd, temp.c_str(), 0);
            return std::unexpected(err);
        }
    }
    return finish(dirfd, std::move(*file), name, temp, rules);
}

// Only the file name of temp is used: the temporary is created in the target's folder, whatever
// folder temp itself names.
std::expected<void, Errno> write_via(const fs::path& target, const fs::path& temp, std::string_view bytes,
                                     const WriteRules& rules) {
    const fs::path dir = target.parent_path();
    if (auto made = make_dirs(dir, rules.floor); !made) return made;
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::unexpected(errno);
    Fd d(dfd);
    return write_at(d.get(), target.filename().native(), temp.filename().native(), bytes, rules);
}

std::expected<void, Errno> write_atomically(const fs::path& target, std::string_view bytes,
                                            const WriteRules& rules) {
    return write_via(target, saving_name(target), bytes, rules);
}

CommandError io(Errno err) { return io(files::describe_errno(err)); }

CommandError io(std::string_view description) {
    return CommandError::internal("the library could not be read or written: " + std::string(description));
}

std::string now(const clock::Clock& clock) { return clock::rfc3339_seconds(clock.now()); }

std::optional<std::string> time_text(std::int64_t mtime_ms) {
    // 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in milliseconds.
    constexpr std::int64_t first = -62167219200000LL;
    constexpr std::int64_t past = 253402300800000LL;
    // RFC 3339 years have four digits, so times outside the years 0 to 9999 have no text. The
    // upper bound itself is already refused.
    if (mtime_ms < first || mtime_ms >= past) return std::nullopt;
    return clock::rfc3339_seconds(std::chrono::system_clock::time_point(std::chrono::milliseconds(mtime_ms)));
}

FileStat from_stat(const struct ::stat& st) {
    FileStat out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds are cut down to milliseconds: 5 s and 1999999 ns give 5001. Times before 1970
    // leave mtime_ms at its default.
    if (st.st_mtim.tv_sec >= 0)
        out.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return out;
}

std::optional<FileStat> stat(const fs::path& p) {
    struct ::stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return from_stat(st);
}

// Everything but ASCII letters and digits is dropped, not replaced: "a/b-1" gives "ab1". An id
// without any of them gives an empty text.
std::string file_form(std::string_view id) {
    std::string out;
    for (const char c : id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out;
}

// The name carries the time in whole seconds, so a second file within the same second needs a
// number: the plain name is tried first, then "-2" up to "-999". After that the result is EEXIST.
std::expected<void, Errno> set_aside(const fs::path& p, const clock::Clock& clock) {
    const std::string base = p.filename().native() + ".damaged-" + now(clock);
    for (int n = 1; n < 1000; ++n) {
        const fs::path to = p.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return std::unexpected(errno);
        struct ::stat st {};
        // Here the file system lacks the no-replace flag. A plain rename would replace an earlier
        // file, so the name is looked up first.
        if (::lstat(to.c_str(), &st) == 0) continue;
        if (::rename(p.c_str(), to.c_str()) == 0) return {};
        return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. With n at
        // 1844674407370955161 the digit 5 still fits and gives the largest value, while 6 is
        // refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Reads back the number of ids such as rescan makes, with or without an ending: "d12" and
// "d12.json" both give 12. "d12x" and "d.json" give nothing.
std::optional<std::uint64_t> id_number(std::string_view name) {
    if (name.size() < 2 || name.front() != 'd') return std::nullopt;
    std::size_t end = 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == 1 || (end < name.size() && name[end] != '.')) return std::nullopt;
    return parse_u64(name.substr(1, end - 1));
}

}  // namespace brevane::share::library
