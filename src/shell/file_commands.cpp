#include "src/shell/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::shell {

namespace {

std::expected<void, std::string> write_in_place(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(files::describe_errno(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(files::describe_errno(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(files::describe_errno(errno));
    return {};
}

}  // namespace

Outcome read_pdf_file(const std::string& path) {
    auto bytes = files::read_all(path);
    if (!bytes) return reject("Failed to read file: " + bytes.error());
    return answer_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

Outcome write_pdf_file(const std::string& path, const std::string& data) {
    auto bytes = base64::decode(data);
    if (!bytes) return reject("Failed to decode data: " + bytes.error());
    std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The new bytes go to a sibling file first and replace the old one only once they
    // are all on disk, so a failed save never leaves a half-written document. A link
    // at the path is replaced by the file, its target left as it was.
    files::WriteOptions options;
    options.hidden_temp = true;
    options.flush = true;
    auto written = files::write_atomic(path, content, options);
    if (written) return answer_null();
    // A folder we may not create files in, holding a file we may write: write in place.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) == 0) {
        auto direct = write_in_place(path, content);
        if (direct) return answer_null();
        return reject("Failed to write file: " + direct.error());
    }
    return reject("Failed to write file: " + written.error());
}

bool is_flatpak() {
    struct stat st{};
    if (::stat("/.flatpak-info", &st) == 0) return true;
    const char* id = std::getenv("FLATPAK_ID");
    return id != nullptr && text::is_valid_utf8(id);
}

}  // namespace brevane::shell
