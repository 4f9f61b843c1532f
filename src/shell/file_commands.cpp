#include "src/shell/file_commands.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace brevane::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotRegular = "Not a regular file";

// Where a save lands: the path itself, or, for a symbolic link, the file it finally
// points to, so that the link stays and its target receives the document.
std::expected<fs::path, int> save_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
        if (n < 0) return std::unexpected(errno);
        fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

std::string hex(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    return out;
}

// Writes a hidden sibling of target, flushes it and renames it over target. The old
// file is touched only by the rename, so any failure before it leaves it whole.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes) {
    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return std::unexpected(S_ISDIR(old.st_mode) ? files::describe_errno(EISDIR) : std::string(kNotRegular));
    }
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(files::describe_errno(EISDIR));
    const fs::path dir = target.parent_path();
    const std::string stem = name.size() > 200 ? name.substr(0, 200) : name;

    fs::path temp;
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        const std::string temp_name = "." + stem + "." + hex(random::u64()) + ".tmp";
        temp = dir.empty() ? fs::path(temp_name) : dir / temp_name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
            if (err != EEXIST) break;
        }
    }
    if (fd < 0) return std::unexpected(files::describe_errno(err));

    auto fail = [&](int e) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(files::describe_errno(e));
    };
    // The document keeps the permissions it had (a private file stays private).
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (!files::write_all(fd, bytes, err)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path) {
    // Non-blocking open: a FIFO opens at once instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(files::describe_errno(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(files::describe_errno(e));
    }
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(files::describe_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
    return files::read_all(path);
}

Outcome read_pdf_file(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return reject("Failed to read file: " + bytes.error());
    return answer_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

Outcome write_pdf_file(const std::string& path, const std::string& data) {
    auto bytes = base64::decode(data);
    if (!bytes) return reject("Failed to decode data: " + bytes.error());
    auto target = save_target(path);
    if (!target) return reject("Failed to write file: " + files::describe_errno(target.error()));
    auto written = replace_file(*target, {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!written) return reject("Failed to write file: " + written.error());
    return answer_null();
}

bool is_flatpak() {
    struct stat st{};
    if (::stat("/.flatpak-info", &st) == 0) return true;
    const char* id = std::getenv("FLATPAK_ID");
    return id != nullptr && text::is_valid_utf8(id);
}

}  // namespace brevane::shell
