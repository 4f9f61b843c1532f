/*
 * Checks the stamp (id, size, mtime and sha256) by which a save notices that a document changed on
 * disk since it was seen. The tests take a stamp from file_status or from the answer to a save,
 * hand it to the next write_pdf_file, and expect a refusal that leaves the disk as it was when the
 * file no longer matches. Ghostscript and qpdf play the other program, so both must be installed
 * for the save test to pass.
 */
#include "src/shell/file_stamp.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "src/shell/file_commands.hpp"
#include "tests/support/slurp.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;
using brevane::testing::slurp;

struct FileStamps : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/brevane_stamp_XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    // What file_status answers for path, "null" when nothing is there.
    static std::string status(const fs::path& path) { return file_status(path.string())->json; }
    // Goes through the JSON text, so each use also tests that what file_status writes can be read
    // back. For paths where a file exists: value() throws if from_json refuses.
    static FileStamp stamp(const fs::path& path) {
        return FileStamp::from_json(*json::parse(file_status(path.string())->json)).value();
    }
    static Outcome save(const fs::path& path, std::string_view bytes, const FileStamp& seen) {
        return write_pdf_file(path.string(), base64::encode(bytes), true, seen);
    }
};

TEST_F(FileStamps, OneFileUnderEverySpellingHasOneIdentity) {
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "doc.pdf") << "%PDF-1.4 one";
    std::ofstream(dir / "other.pdf") << "%PDF-1.4 one";
    // A hard link is a second name for the same inode, which no tidying of the path text could
    // discover; the id has to come from the file itself.
    fs::create_hard_link(dir / "doc.pdf", dir / "hard.pdf");
    fs::create_symlink("doc.pdf", dir / "soft.pdf");
    const std::string id = stamp(dir / "doc.pdf").id;
    for (const fs::path& spelling : {dir / "." / "doc.pdf", dir / "sub" / ".." / "doc.pdf", dir / "hard.pdf", dir / "soft.pdf",
                                     fs::path(dir.string() + "//doc.pdf")}) {
        EXPECT_EQ(stamp(spelling).id, id) << spelling;
    }
    // The same bytes in another file are another document.
    EXPECT_NE(stamp(dir / "other.pdf").id, id);
    // Equal hashes beside unequal ids show that the identity does not come from the content.
    EXPECT_EQ(stamp(dir / "other.pdf").sha256, stamp(dir / "doc.pdf").sha256);
    EXPECT_EQ(status(dir / "missing.pdf"), "null");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FileStamps, ASaveOverAnotherProgramsChangeIsRefusedAndLeavesItsBytes) {
    const fs::path file = dir / "doc.pdf";
    const std::string make = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + file.string() + " -c showpage";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const FileStamp opened = stamp(file);

    // Our own save: allowed, and its answer is what the next save compares with.
    auto first = save(file, "ours 1", opened);
    ASSERT_TRUE(first) << first.error().as_string();
    // The save put a new file in place, so opened no longer describes what is on disk. The next
    // save has to compare with the stamp in this answer.
    const FileStamp saved = FileStamp::from_json(*json::parse(first->json)).value();
    EXPECT_EQ(saved.sha256, sha256_hex("ours 1"));
    EXPECT_EQ(saved.size, 6u);
    auto second = save(file, "ours 2", saved);
    ASSERT_TRUE(second);
    const FileStamp now = FileStamp::from_json(*json::parse(second->json)).value();

    // Another program rewrites the file (qpdf), then the same length with the time put back,
    // then removes it: each time the save is refused and what the other program left stays.
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(std::system(("qpdf --linearize " + file.string() + " --replace-input").c_str()), 0);
    const std::string theirs = slurp(file);
    auto refused = save(file, "ours 3", now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as_string(), kChangedOnDisk);
    EXPECT_EQ(slurp(file), theirs);

    const FileStamp before = stamp(file);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::string same_size = theirs;
    // Flips the lowest bit of the middle byte: the content differs while the length stays the
    // same.
    same_size[same_size.size() / 2] ^= 1;
    // The stream closes at the semicolon, so the bytes are written before the times are set back
    // below; a later flush would move the modification time again. Truncating in place also keeps
    // the inode.
    std::ofstream(file, std::ios::trunc | std::ios::binary) << same_size;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Id, size and time all equal those in the stamp now, so only the hash can give the change
    // away.
    auto hidden = save(file, "ours 4", before);
    ASSERT_FALSE(hidden) << "a change with the same size and time went unnoticed";
    EXPECT_EQ(slurp(file), same_size);

    fs::remove(file);
    // A file that has gone counts as changed too: the save must not bring it back.
    EXPECT_FALSE(save(file, "ours 5", before));
    EXPECT_FALSE(fs::exists(file));

    // Saving without a stamp (Overwrite) writes whatever is there.
    ASSERT_TRUE(write_pdf_file(file.string(), base64::encode(std::string_view("ours 6"))));
    EXPECT_EQ(slurp(file), "ours 6");
}

TEST_F(FileStamps, AStampFromThePageIsReadStrictly) {
    // In turn: a negative size, no size, an id that is a number instead of a string, and an array
    // where an object is needed.
    for (const char* bad : {R"({"id":"1:2","size":-1,"mtime":"1.0","sha256":""})", R"({"id":"1:2","mtime":"1.0","sha256":""})",
                            R"({"id":3,"size":1,"mtime":"1.0","sha256":""})", "[]"}) {
        EXPECT_FALSE(FileStamp::from_json(*json::parse(bad))) << bad;
    }
    EXPECT_TRUE(FileStamp::from_json(*json::parse(R"({"id":"1:2","size":1,"mtime":"1.0","sha256":"ab"})")));
}

}  // namespace
}  // namespace brevane::shell
