/*
 * Lists the PDFs of a folder, reads one file whole and writes batch results under free names. The
 * plain functions do the work and return an error text on failure; the functions ending in
 * _command call them and turn the result into an Outcome, with the error text as the rejection.
 * Nothing is shared between calls, so what holds against other programs is left to the file
 * system, above all in the creation of output files.
 */
#include "src/shell/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brevane::shell {

namespace {

namespace fs = std::filesystem;

bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_pdf_name(std::string_view name) {
    std::string_view ext = extension_of(name);
    // The three-byte test comes first, so the indexing below stays in range.
    if (ext.size() != 3 || !text::is_valid_utf8(ext)) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

// The last component as a path reads it: trailing separators and "." steps are not
// components, so "out/" names out and "/" names nothing.
std::string last_component(std::string_view path) {
    // One step is taken off per round, so mixed endings go too: "a/b/./" becomes "a/b/.", then
    // "a/b", and gives "b".
    for (;;) {
        if (path.ends_with('/')) path.remove_suffix(1);
        else if (path == "." ) return {};
        else if (path.ends_with("/.")) path.remove_suffix(2);
        else break;
    }
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // ".pdf" has its only dot in front and so has no extension; "a." has an empty one.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Only a folder that cannot be opened is an error. An entry that cannot be examined, or is no
// regular file, is left out of the list.
std::expected<std::vector<FolderEntry>, std::string> list_pdfs_in_folder(const std::string& path) {
    if (!is_directory(path)) return std::unexpected("Not a folder: " + path);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected("Could not read the folder: " + files::describe_errno(errno));
    // The lower-cased name is kept beside the entry, so it is made once per file and not at each
    // comparison of the sort.
    struct Kept {
        FolderEntry entry;
        std::string key;
    };
    std::vector<Kept> kept;
    const fs::path base(path);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        std::string_view name(e->d_name);
        if (name == "." || name == ".." || !is_pdf_name(name)) continue;
        const fs::path full = base / std::string(name);
        struct stat st{};
        // stat follows links: a link to a regular file is listed, while a dangling link or a
        // directory named "x.pdf" is passed over.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        struct stat own{};
        // lstat does not follow links, so for a link this is the size of the link itself. If the
        // call fails the entry stays, with size 0.
        std::uint64_t size = ::lstat(full.c_str(), &own) == 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
        FolderEntry entry{text::lossy_utf8(full.string()), text::lossy_utf8(name), size};
        std::string key = text::to_lower(entry.name);
        kept.push_back({std::move(entry), std::move(key)});
    }
    ::closedir(dir);
    // Byte order of the lower-cased UTF-8 is code point order; equal names keep the
    // folder's order.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
    std::vector<FolderEntry> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.entry));
    return out;
}

std::expected<std::string, std::string> read_file_bytes(const std::string& path) {
    // Regular files only, like every reader for the page: a FIFO would hold a pool thread for
    // ever and /dev/zero fill the memory.
    auto bytes = files::read_regular(path);
    if (!bytes) return std::unexpected("Could not read " + path + ": " + bytes.error());
    return bytes;
}

std::expected<std::string, std::string> write_batch_output(const std::string& folder, const std::string& filename,
                                                           std::string_view data) {
    if (!is_directory(folder)) return std::unexpected("Not a folder: " + folder);
    const std::string name = last_component(filename);
    // Only the last component is used, so "a/b.pdf" is written as "b.pdf" directly in folder and
    // cannot lead out of it. "a/.." would still name the parent and is refused here.
    if (name.empty() || name == "." || name == "..") return std::unexpected("Not a usable file name: " + filename);
    std::string_view ext = extension_of(name);
    // "out.pdf" splits into "out" and ".pdf". A name such as "a." has an empty extension, so its
    // dot stays in the stem and the second try is "a. (2)".
    const std::string ending = ext.empty() ? "" : "." + std::string(ext);
    const std::string stem = name.substr(0, name.size() - ending.size());

    const fs::path base(folder);
    // Each name is created only when absent (O_EXCL, which also refuses to write
    // through a link), so a file that appears meanwhile is never overwritten.
    for (int n = 1; n < 1000; ++n) {
        // When "out.pdf" and "out (2).pdf" exist, the rounds for 1 and 2 meet EEXIST and the third
        // creates "out (3).pdf".
        const std::string candidate_name = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ending;
        const fs::path candidate = base / candidate_name;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another number; a full disk or a missing permission would
            // fail the same way each time.
            if (errno == EEXIST) continue;
            return std::unexpected("Could not write " + text::lossy_utf8(candidate.string()) + ": " +
                                   files::describe_errno(errno));
        }
        int err = 0;
        bool ok = files::write_all(fd, data, err);
        // close can report a write error that came late, so it counts as a failure too. An earlier
        // error from write_all is kept, being the first cause.
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            // The file is ours (just created): a half-written result is not left behind.
            ::unlink(candidate.c_str());
            return std::unexpected("Could not write " + text::lossy_utf8(candidate.string()) + ": " +
                                   files::describe_errno(err));
        }
        return text::lossy_utf8(candidate.string());
    }
    return std::unexpected("Too many files already named like " + name);
}

Outcome list_pdfs_in_folder_command(const std::string& path) {
    auto entries = list_pdfs_in_folder(path);
    if (!entries) return reject(entries.error());
    json::Array out;
    out.reserve(entries->size());
    for (auto& e : *entries) {
        // One object per file with path, name and size, in the sorted order of the list.
        json::Value row = json::Object{};
        row.set("path", std::move(e.path));
        row.set("name", std::move(e.name));
        row.set("size", json::Value(static_cast<unsigned long long>(e.size)));
        out.push_back(std::move(row));
    }
    return answer(json::Value(std::move(out)));
}

Outcome read_file_bytes_command(const std::string& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return reject(bytes.error());
    return answer_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

Outcome write_batch_output_command(const std::string& folder, const std::string& filename,
                                   const std::vector<std::uint8_t>& data) {
    auto path = write_batch_output(folder, filename, {reinterpret_cast<const char*>(data.data()), data.size()});
    if (!path) return reject(path.error());
    return answer(json::Value(std::move(*path)));
}

}  // namespace brevane::shell
