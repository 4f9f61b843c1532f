/*
 * Turns a file into a record of identity, size, time text and SHA-256, and later compares the disk
 * with such a record. stamp_file opens and reads the file, while stamp_written takes the metadata
 * from an open descriptor and the hash from bytes in memory. Both build the record through
 * stamp_of, so their results can be compared. unchanged_since compares size and time first and
 * hashes only when both agree.
 */
#include "src/shell/file_stamp.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace brevane::shell {

namespace {

std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        // The high four bits go first: the byte 0x0A gives "0a".
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 0xF];
    }
    return out;
}

struct Digest {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    Digest() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
    std::string finish() {
        // For SHA-256 the final call sets n to 32, so hex returns 64 characters. It also ends the
        // digest, so finish is called once per Digest.
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx.get(), out, &n);
        return hex(out, n);
    }
};

std::string mtime_text(const struct stat& st) {
    // The nanoseconds are not padded: 5 s and 7 ns give "5.7". The text is for equality only, not
    // for ordering.
    return std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The content's hash, read through fd from its start.
std::expected<std::string, int> hash_fd(int fd) {
    Digest d;
    char buf[1 << 16];
    off_t at = 0;
    for (;;) {
        // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        d.add(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return d.finish();
}

FileStamp stamp_of(const std::string& path, const struct stat& st, std::string sha) {
    return FileStamp{file_identity(path, st), static_cast<std::uint64_t>(st.st_size), mtime_text(st), std::move(sha)};
}

}  // namespace

json::Value FileStamp::to_json() const {
    return json::object({{"id", id}, {"size", size}, {"mtime", mtime}, {"sha256", sha256}});
}

std::expected<FileStamp, std::string> FileStamp::from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(std::string("expected an object"));
    FileStamp s;
    const json::Value* size = v.find("size");
    if (size == nullptr || !size->is_integer() || size->kind() != json::Value::Kind::Unsigned) {
        return std::unexpected(std::string("size: expected a whole number"));
    }
    s.size = size->as_unsigned();
    for (auto [key, out] : {std::pair{"id", &s.id}, {"mtime", &s.mtime}, {"sha256", &s.sha256}}) {
        const json::Value* text = v.find(key);
        if (text == nullptr || !text->is_string()) return std::unexpected(std::string(key) + ": expected a string");
        *out = text->as_string();
    }
    return s;
}

std::string file_identity(const std::string& path, const struct stat& st) {
    // Device 42 and inode 7 give "42:7". With inode 0 the resolved path stands in, and when that
    // cannot be resolved, the path as given.
    if (st.st_ino != 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

std::expected<FileStamp, int> stamp_file(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type test below then
    // refuses it with EINVAL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st{};
    // One of the three branches replaces this 0. Keeping the error in sha saves errno before close
    // can change it.
    std::expected<std::string, int> sha = std::unexpected(0);
    if (::fstat(fd, &st) != 0) sha = std::unexpected(errno);
    else if (!S_ISREG(st.st_mode)) sha = std::unexpected(EINVAL);
    else sha = hash_fd(fd);
    ::close(fd);
    if (!sha) return std::unexpected(sha.error());
    return stamp_of(path, st, std::move(*sha));
}

// The caller vouches that bytes is all the file holds: size and time come from fd, the hash from
// bytes, and nothing compares the two.
std::expected<FileStamp, int> stamp_written(const std::string& path, int fd, std::string_view bytes) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    Digest d;
    d.add(bytes.data(), bytes.size());
    return stamp_of(path, st, d.finish());
}

bool unchanged_since(const std::string& path, const FileStamp& seen) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) != seen.size || mtime_text(st) != seen.mtime) return false;
    auto now = stamp_file(path);
    return now && now->sha256 == seen.sha256;
}

std::string sha256_hex(std::string_view bytes) {
    Digest d;
    d.add(bytes.data(), bytes.size());
    return d.finish();
}

}  // namespace brevane::shell
