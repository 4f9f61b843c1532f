// What a document's file is (its identity) and what it held when last seen (its stamp), so
// that one file opened under two spellings is one document and a save notices another
// program's change.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace brevane::shell {

// The page keeps the stamp as it came and hands it back: the time is text because a
// nanosecond count does not fit a JavaScript number.
struct FileStamp {
    std::string id;      // "<device>:<inode>", else the resolved path
    std::uint64_t size = 0;
    std::string mtime;   // "<seconds>.<nanoseconds>"
    std::string sha256;  // of the content, lower-case hex

    json::Value to_json() const;
    static std::expected<FileStamp, std::string> from_json(const json::Value& v);
};

// The identity of the file a path names, links followed.
std::string file_identity(const std::string& path, const struct stat& st);

// The stamp of the file at path (links followed); the error is errno.
std::expected<FileStamp, int> stamp_file(const std::string& path);
// The stamp of the file open at fd whose content is bytes, without reading it again.
std::expected<FileStamp, int> stamp_written(const std::string& path, int fd, std::string_view bytes);

// Whether the file at path still holds what seen describes. Size and time decide when they
// differ; when they agree the content is hashed, since a change within the clock's step or a
// time set back leaves them equal. A missing file has changed.
bool unchanged_since(const std::string& path, const FileStamp& seen);

std::string sha256_hex(std::string_view bytes);

}  // namespace brevane::shell
