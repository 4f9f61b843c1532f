/*
 * Picks the folder for the user's sharing data, falling back to a private one in the temporary
 * folder when there is no per-user folder.
 */
#include "src/sharing/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.hpp"

namespace brevane::sharing {

bool is_private_folder(const std::filesystem::path& p) {
    struct stat st {};
    // lstat does not follow a link, so a link to a private folder is refused too.
    if (::lstat(p.c_str(), &st) != 0) return false;
    // The mask 077 covers group and others: 0700 passes, 0750 leaves 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

namespace {
// Made 0700 when missing; an existing folder must already be ours and private.
bool claim(const std::filesystem::path& p) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return is_private_folder(p);
}
}  // namespace

std::expected<std::filesystem::path, std::string> private_folder_in(const std::filesystem::path& parent) {
    for (const std::string& name : {std::string("brevane"), "brevane-" + std::to_string(::geteuid())}) {
        if (claim(parent / name)) return parent / name;
    }
    // mkdtemp writes the chosen name over the X's in place.
    std::string tmpl = (parent / "brevane-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(files::describe_errno(errno));
    return std::filesystem::path(tmpl);
}

std::expected<std::filesystem::path, std::string> data_folder() {
    if (auto d = files::user_data_dir()) return *d;
    return private_folder_in(files::system_temp_dir());
}

}  // namespace brevane::sharing
