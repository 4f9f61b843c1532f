#include "src/shell/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "src/shell/file_stamp.hpp"

namespace brevane::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotRegular = files::kNotRegular;

// Where a save lands: the path itself, also when it is a link to an existing file (the link is
// replaced by the document and its target keeps what it held); only a link whose target does
// not exist is followed, creating that target.
std::expected<fs::path, int> save_target(const fs::path& path, bool through_links) {
    struct stat followed{};
    if (!through_links && ::stat(path.c_str(), &followed) == 0) return path;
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

constexpr std::chrono::seconds kStaleAfter{60};

// ".<name>.<16 hex digits>.tmp", the temporaries replace_file makes.
bool is_our_temporary(std::string_view name) {
    constexpr std::size_t kTail = 1 + 16 + 4;
    if (name.size() < 1 + 1 + kTail || name[0] != '.' || !name.ends_with(".tmp")) return false;
    const std::string_view tail = name.substr(name.size() - kTail);
    if (tail[0] != '.') return false;
    for (char c : tail.substr(1, 16)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// A write killed half way leaves its temporary behind. Ours, unlocked (its writer is gone: the
// lock dies with the process) and not touched for min_age, it goes.
void remove_partial_copies(const fs::path& dir, std::chrono::seconds min_age) {
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* listing = ::fdopendir(dfd);
    if (listing == nullptr) {
        ::close(dfd);
        return;
    }
    std::vector<std::string> stale;
    const auto now = std::chrono::system_clock::now();
    while (dirent* e = ::readdir(listing)) {
        if (!is_our_temporary(e->d_name)) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{};
        const bool candidate = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                               now - std::chrono::system_clock::from_time_t(st.st_mtime) >= min_age &&
                               ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (candidate) stale.emplace_back(e->d_name);
    }
    for (const auto& name : stale) ::unlinkat(dfd, name.c_str(), 0);
    ::closedir(listing);
}

namespace {

std::string hex(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    return out;
}

// Writes a hidden sibling of target, flushes it and renames it over target. The old
// file is touched only by the rename, so any failure before it leaves it whole. Answers
// the stamp of what was written.
std::expected<FileStamp, std::string> replace_file(const fs::path& target, std::string_view bytes) {
    struct stat own{}, old{};
    const bool exists = ::lstat(target.c_str(), &own) == 0;
    const bool link = exists && S_ISLNK(own.st_mode);
    const bool linked_file = link && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (!link) old = own;
    if (exists && !link && !S_ISREG(own.st_mode)) {
        return std::unexpected(S_ISDIR(own.st_mode) ? files::describe_errno(EISDIR) : std::string(kNotRegular));
    }
    const bool keep_mode = exists && (!link || linked_file);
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
    // Held while the file is ours: a later write that finds it unlocked knows its writer died.
    ::flock(fd, LOCK_EX | LOCK_NB);

    auto fail = [&](int e) -> std::expected<FileStamp, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(files::describe_errno(e));
    };
    // The document keeps the permissions it had (a private file stays private).
    if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (!files::write_all(fd, bytes, err)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    auto stamp = stamp_written(target.string(), fd, bytes);
    if (!stamp) return fail(stamp.error());
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // The file's bytes are on disk and in place; what follows only tidies, and its outcome
    // changes no answer: it is done once the page has heard, not before.
    after_answered([dir] {
        // At the next write here, a partial copy another write left a minute ago or more goes.
        remove_partial_copies(dir, kStaleAfter);
        // The rename itself made lasting.
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    });
    return *stamp;
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path) {
    return files::read_regular(path);
}

Outcome read_pdf_file(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return reject("Failed to read file: " + bytes.error());
    return answer_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

Outcome write_pdf_file(const std::string& path, Base64Bytes data, bool through_links,
                       const std::optional<FileStamp>& expected) {
    auto bytes = std::move(data).take(base64::decode);
    if (!bytes) return reject("Failed to decode data: " + bytes.error());
    auto target = save_target(path, through_links);
    if (!target) return reject("Failed to write file: " + files::describe_errno(target.error()));
    if (expected && !unchanged_since(target->string(), *expected)) return reject(std::string(kChangedOnDisk));
    auto written = replace_file(*target, {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!written) return reject("Failed to write file: " + written.error());
    return answer(written->to_json());
}

Outcome file_status(const std::string& path) {
    auto stamp = stamp_file(path);
    if (!stamp) return answer_null();
    return answer(stamp->to_json());
}

bool is_flatpak() {
    struct stat st{};
    if (::stat("/.flatpak-info", &st) == 0) return true;
    const char* id = std::getenv("FLATPAK_ID");
    return id != nullptr && text::is_valid_utf8(id);
}

}  // namespace brevane::shell
