#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevane::files {

// The system's description of an errno value (strerror text).
std::string describe_errno(int err);

// Writes every byte, retrying short writes and interruptions; on failure err holds errno.
bool write_all(int fd, std::string_view bytes, int& err);

// The whole file; the error is describe_errno of what failed.
std::expected<std::string, std::string> read_all(const std::filesystem::path& p);

// What the readers of documents for the page take at most: the answer travels as JSON, four
// characters a byte.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{1} << 30;
inline constexpr std::string_view kNotRegular = "Not a regular file";

// The whole of a regular file, read through the one descriptor that was checked (opened
// without blocking, so a FIFO cannot hold the caller). A folder fails with the EISDIR text,
// any other kind with kNotRegular, a file above max_bytes (also one that grows past it while
// read) with "The file is larger than <n> MiB".
std::expected<std::string, std::string> read_regular(const std::filesystem::path& p,
                                                     std::size_t max_bytes = kMaxDocumentBytes);

struct WriteOptions {
    bool private_file = false;  // mode 0600 exactly (else 0666 minus the umask)
    bool flush = true;          // fsync the file before the rename and its folder after it
    bool hidden_temp = false;   // temporary named ".<name>.<random>.tmp" instead of "<name>.<random>.tmp"
};

// Replaces target in one step: the bytes go to a new sibling temporary file (never an existing
// file or link), which is renamed over the target. A link at the target is replaced, not followed.
// On failure the target is untouched and the temporary removed.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& o = {});

// TMPDIR when set and absolute, else /tmp.
std::filesystem::path system_temp_dir();

// "brevane" inside XDG_DATA_HOME (set, non-empty and absolute), else inside HOME/.local/share
// (HOME set and non-empty); nothing when neither is usable. Not created here.
std::optional<std::filesystem::path> user_data_dir();

// A private (0700) work folder "brevane_<purpose>_XXXXXX" in system_temp_dir(), removed with
// everything in it when the owner goes away. Links inside are removed, never followed.
class TempDir {
public:
    static std::expected<TempDir, std::string> create(std::string_view purpose);

    const std::filesystem::path& path() const { return path_; }

    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

// system_temp_dir() / ("brevane_" + purpose + "_" + a new UUID + extension); nothing is created.
// The extension is appended as given, so it carries its own dot (".pdf").
std::filesystem::path temp_file_name(std::string_view purpose, std::string_view extension = "");

}  // namespace brevane::files
