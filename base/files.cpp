/*
 * Reads whole files, replaces files in one step and manages temporary folders, on plain POSIX
 * calls. Failures come back as the system's error text, so errno is taken before any clean-up call
 * can change it. write_atomic() sends the bytes through write_all() into a temporary beside the
 * target and renames it. TempDir owns a folder and clears it away through remove_tree() when it is
 * destroyed or assigned over.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/random.hpp"
#include "base/uuid.hpp"

namespace brevane::files {

namespace {

constexpr std::size_t kNameMax = 255;

// Fixed width: digits are filled in from the right and the rest stay "0", so 255 gives
// "00000000000000ff". write_atomic() counts on the 16 characters when it works out the room for a
// name.
std::string hex64(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    return out;
}


// Removes `name` inside the folder `parent_fd` with everything below it. Links are removed as
// links: folders are opened with O_NOFOLLOW, so nothing outside the tree is ever touched.
void remove_tree(int parent_fd, const char* name) {
    // Opening as a folder doubles as the type test: it fails for a file or a link, and the name is
    // then simply unlinked.
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent_fd, name, 0);
        return;
    }
    // A folder made read-only inside our tree (copied files keep their modes) must still empty.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    // From here the stream owns fd. It stays usable for the children until closedir() closes it,
    // and is closed by hand only when fdopendir() fails.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        ::unlinkat(parent_fd, name, AT_REMOVEDIR);
        return;
    }
    // Names are gathered first: removing entries while reading the folder may skip some.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Some file systems report no type; such entries take the path that tries a folder first
        // and falls back to unlinking.
        entries.emplace_back(e->d_name, e->d_type == DT_DIR || e->d_type == DT_UNKNOWN);
    }
    for (const auto& [child, maybe_dir] : entries) {
        if (maybe_dir) remove_tree(fd, child.c_str());
        else ::unlinkat(fd, child.c_str(), 0);
    }
    ::closedir(dir);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

}  // namespace

// After a partial write the loop goes on from the bytes already done. An empty input succeeds
// without a call to write(), and err is left alone on success.
bool write_all(int fd, std::string_view bytes, int& err) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string describe_errno(int err) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(err);
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(describe_errno(errno));
    std::string out;
    struct stat st{};
    // The size is only a hint for the allocation. Reading goes on to the end of the file, so one
    // that reports size 0, as many in /proc do, is still read in full.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close(), which may change errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(describe_errno(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<std::string, std::string> read_regular(const std::filesystem::path& p, std::size_t max_bytes) {
    // O_NOCTTY keeps a terminal from becoming the controlling terminal before the type check
    // refuses it.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(describe_errno(errno));
    // The text is built before this closes the descriptor, so errno still belongs to the call that
    // failed.
    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        ::close(fd);
        return std::unexpected(std::move(text));
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(describe_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(describe_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
    // Limits from 1 MiB up are shown in whole MiB, rounded down, and smaller ones in bytes:
    // 1572864 reads "1 MiB", 4096 reads "4096 bytes".
    const std::string too_large =
        "The file is larger than " + (max_bytes >= (std::size_t{1} << 20) ? std::to_string(max_bytes >> 20) + " MiB"
                                                                           : std::to_string(max_bytes) + " bytes");
    // Tested before the reserve, so that an oversized file costs no memory. The loop tests again,
    // because the file can grow in the meantime.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(describe_errno(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return fail(too_large);
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& o) {
    const std::string name = target.filename().string();
    // A path that ends in a slash has an empty filename; it and the dot names can only mean a
    // folder.
    if (name.empty() || name == "." || name == "..") return std::unexpected(describe_errno(EISDIR));
    const std::filesystem::path dir = target.parent_path();

    // Keep the temporary's name within the name limit even for a target name near it.
    const std::string prefix = o.hidden_temp ? "." : "";
    // Sets aside the dot, 16 hex digits and ".tmp": 255 - 21 leaves 234 bytes for the name, or 233
    // with the leading dot.
    const std::size_t room = kNameMax - prefix.size() - 1 - 16 - 4;
    const std::string stem = name.size() > room ? name.substr(0, room) : name;

    std::filesystem::path temp;
    int fd = -1;
    int err = 0;
    // The name is random, so a clash means someone else's file: never reuse it, pick another.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        const std::string temp_name = prefix + stem + "." + hex64(random::u64()) + ".tmp";
        // The temporary sits beside the target because rename() works only within one file system.
        temp = dir.empty() ? std::filesystem::path(temp_name) : dir / temp_name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, o.private_file ? 0600 : 0666);
        if (fd < 0) {
            err = errno;
            // Another name cures only a clash; a missing folder or missing rights would fail
            // again.
            if (err != EEXIST) break;
        }
    }
    if (fd < 0) return std::unexpected(describe_errno(err));

    // Shared clean-up once the temporary exists. The error number is passed by value, so close()
    // and unlink() cannot alter it.
    auto fail = [&](int e) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(describe_errno(e));
    };

    // The umask may have taken bits away from 0600; private means exactly owner read and write.
    if (o.private_file && ::fchmod(fd, 0600) != 0) return fail(errno);
    if (!write_all(fd, bytes, err)) return fail(err);
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (o.flush && ::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    // On Linux close() gives up the descriptor even when it reports an error, so fail() must not
    // close the number again.
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

    if (o.flush) {
        // Makes the rename itself durable. The target is already replaced, so a failure here
        // cannot be undone and is not reported.
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

std::filesystem::path system_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') return std::filesystem::path(tmp);
    return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "brevane";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / "brevane";
    return std::nullopt;
}

std::expected<TempDir, std::string> TempDir::create(std::string_view purpose) {
    std::string pattern = (system_temp_dir() / ("brevane_" + std::string(purpose) + "_XXXXXX")).string();
    // mkdtemp() replaces the X characters in the string itself, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(describe_errno(errno));
    return TempDir(std::filesystem::path(pattern));
}

TempDir::~TempDir() { remove(); }

// An empty path_ means that nothing is owned. A moved-from path has an unspecified value, so it is
// cleared, and the source's destructor then deletes nothing.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder owned so far is deleted first. Without the test above, assigning an object to
        // itself would delete its live folder.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

// Failures are passed over, as a destructor has no way to report them. path_ is cleared in any
// case, so a second call does nothing.
void TempDir::remove() noexcept {
    if (path_.empty()) return;
    const std::filesystem::path parent = path_.parent_path();
    int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd >= 0) {
        remove_tree(parent_fd, path_.filename().c_str());
        ::close(parent_fd);
    }
    path_.clear();
}

std::filesystem::path temp_file_name(std::string_view purpose, std::string_view extension) {
    return system_temp_dir() /
           ("brevane_" + std::string(purpose) + "_" + uuid::v4() + std::string(extension));
}

}  // namespace brevane::files
