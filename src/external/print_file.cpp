/*
 * Puts a document's bytes into a newly made folder of their own and hands out read-only
 * descriptors to that copy. The returned value owns the folder, so the file lasts as long as that
 * value does.
 */
#include "src/external/print_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/uuid.hpp"

namespace brevane::external {

namespace {

// One write call may take just part of the bytes, so the loop goes on from the count already done.
// A call interrupted by a signal is tried again.
std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(files::describe_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<PrintFile, std::string> PrintFile::write(const std::vector<std::uint8_t>& data) {
    auto folder = files::TempDir::create("print");
    if (!folder) return std::unexpected("Failed to create temp file: " + folder.error());
    std::filesystem::path path = folder->path() / ("brevane_print_" + uuid::v4() + ".pdf");
    // O_EXCL makes the open fail if the name already exists, even as a link, so nothing is
    // overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("Failed to create temp file: " + files::describe_errno(errno));
    auto written = write_all(fd, data);
    // The descriptor is closed even after a failed write, and the write's error is kept over one
    // from close.
    if (::close(fd) != 0 && written) written = std::unexpected(files::describe_errno(errno));
    if (!written) return std::unexpected("Failed to write temp file: " + written.error());
    return PrintFile{std::move(*folder), std::move(path)};
}

std::expected<int, std::string> PrintFile::open_for_reading() const {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Failed to open temp file: " + files::describe_errno(errno));
    return fd;
}

}  // namespace brevane::external
