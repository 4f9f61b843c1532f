// Partial copies of killed writes go when the program next starts, in the folders it
// last saved to and those of the documents it can recover; nowhere else, and never a
// copy a live writer holds or a file that is not ours.
#include "src/shell/partial_copies.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PartialCopies, AtStartTheyGoFromSaveAndRecoveryFoldersOnly) {
    char tmpl[] = "/tmp/brevane_partial_XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path data = root / "data", saved = root / "saved", recovered = root / "recovered\xff", other = root / "other";
    for (const auto& d : {saved, recovered, other}) fs::create_directories(d);
    const std::string dead = ".doc.pdf.0123456789abcdef.tmp";
    const std::string held = ".live.pdf.fedcba9876543210.tmp";
    const std::string foreign = ".notes.tmp";
    for (const auto& d : {saved, recovered, other}) {
        for (const auto& n : {dead, held, foreign, std::string("doc.pdf")}) std::ofstream(d / n) << "partial";
    }
    // A write still running in another process holds its copy's lock.
    const int live = ::open((saved / held).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    // The save folder is remembered once, newest first, and the list is bounded.
    remember_save_folder(data, saved);
    for (std::size_t i = 0; i < kSaveFoldersKept + 3; ++i) remember_save_folder(data, root / ("gone" + std::to_string(i)));
    remember_save_folder(data, saved);
    const auto list = save_folders(data);
    ASSERT_EQ(list.size(), kSaveFoldersKept);
    EXPECT_EQ(list.front(), saved);
    EXPECT_EQ(std::count(list.begin(), list.end(), saved), 1);

    // A dead session's recoverable document was opened from the recovered folder (a name that
    // is not UTF-8, kept by the page as text that carries its bytes).
    const fs::path recovery = root / "recovery";
    fs::create_directories(recovery / "session-1");
    std::ofstream(recovery / "session-1" / "lock") << "";
    std::ofstream(recovery / "session-1" / "doc-1.pdf") << "%PDF";
    std::ofstream(recovery / "session-1" / "doc-1.json") << R"({"name":"doc.pdf","path":)" + json::quote(text::path_text((recovered / "doc.pdf").string())) + "}";

    remove_partial_copies_at_start(data, recovery);
    ::close(live);
    // Names sort as: ".doc…", ".live…", ".notes.tmp", "doc.pdf".
    EXPECT_EQ(names_in(saved), (std::vector<std::string>{held, foreign, "doc.pdf"}));
    // There nobody holds the live-looking copy: it goes too.
    EXPECT_EQ(names_in(recovered), (std::vector<std::string>{foreign, "doc.pdf"}));
    EXPECT_EQ(names_in(other), (std::vector<std::string>{dead, held, foreign, "doc.pdf"}));
    // The recoverable document itself is untouched.
    EXPECT_TRUE(fs::exists(recovery / "session-1" / "doc-1.pdf"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace brevane::shell
