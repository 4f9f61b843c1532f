/*
 * Checks the folder listing, the whole-file reader and the batch writer on a real folder made for
 * each test. The listing and its JSON form are compared name by name and byte by byte, including
 * order, links and names that are not UTF-8. The batch writer is judged by the path it answers,
 * because it picks a free numbered name instead of replacing a file; several tests call it
 * repeatedly, each call relying on the files left by the one before.
 */
#include "tests/support/slurp.hpp"
#include "src/shell/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

using brevane::testing::slurp;

struct Folders : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/brevane_folders_XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0700);
        fs::remove_all(dir);
    }
    // Creates the file or empties an existing one, then writes content; the folder part of name
    // has to exist already.
    void touch(const std::string& name, const std::string& content = "") {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::vector<std::string> names(const std::string& folder) {
        auto list = list_pdfs_in_folder(folder);
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and fits only void
        // functions. Hence the second look at list below.
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> out;
        if (list) {
            for (const auto& e : *list) out.push_back(e.name);
        }
        return out;
    }
};

TEST_F(Folders, ListsPdfsSortedByLowerCasedName) {
    // Only the exact extension counts, in either case: "a.pdfx" and "a.pdf.bak" are out, and so is
    // ".pdf", which is a hidden name without an extension. The last literal is split because a hex
    // escape takes all hex digits that follow, and the f would become part of it.
    for (std::string n : {"b.pdf", "Zeta.Pdf", "\xc3\x84rger.pdf", "c.txt", "a.pdf.bak", "a.pdfx", ".pdf", "x.pdf",
                          "bad\xff.pdf", "weird.p\xff" "f"}) {
        touch(n, "12345");
    }
    // A folder is left out even when its name ends in .pdf, and folders are not descended into.
    fs::create_directory(dir / "folder.pdf");
    fs::create_directory(dir / "sub");
    touch("sub/inner.pdf");
    fs::create_symlink(dir / "b.pdf", dir / "link.pdf");
    fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");

    auto list = list_pdfs_in_folder(dir.string());
    ASSERT_TRUE(list);
    std::vector<std::string> got;
    for (const auto& e : *list) got.push_back(e.name);
    // A non-UTF-8 name is shown with U+FFFD and sorts by that; Ä after every ASCII letter.
    EXPECT_EQ(got, (std::vector<std::string>{"b.pdf", "bad\xef\xbf\xbd.pdf", "link.pdf", "x.pdf", "Zeta.Pdf",
                                             "\xc3\x84rger.pdf"}));
    for (const auto& e : *list) {
        // U+FFFD stands in for the bad byte, so the real path cannot be rebuilt from the shown
        // name; the other paths are compared in full.
        EXPECT_EQ(e.path, (dir / e.name).string().find("\xef\xbf\xbd") != std::string::npos
                              ? e.path
                              : (dir / e.name).string());
        // A link reports its own length, not its target's.
        EXPECT_EQ(e.size, e.name == "link.pdf" ? (dir / "b.pdf").string().size() : 5u) << e.name;
    }
}

TEST_F(Folders, NamesEqualAfterLowerCasingKeepTheFoldersOrder) {
    for (std::string n : {"b.pdf", "A.PDF", "a.pdf"}) touch(n);
    std::vector<std::string> raw;
    // "A.PDF" and "a.pdf" are equal once lower-cased, so the expected order of these two is
    // whatever the directory yields. "b.pdf" is held back and added last, where sorting puts it.
    for (const auto& e : fs::directory_iterator(dir)) {
        auto n = e.path().filename().string();
        if (n != "b.pdf") raw.push_back(n);
    }
    raw.push_back("b.pdf");
    EXPECT_EQ(names(dir.string()), raw);
}

TEST_F(Folders, ListingFailures) {
    touch("file.pdf");
    // A file and a missing path get the same answer.
    EXPECT_EQ(list_pdfs_in_folder((dir / "file.pdf").string()).error(), "Not a folder: " + (dir / "file.pdf").string());
    EXPECT_EQ(list_pdfs_in_folder((dir / "none").string()).error(), "Not a folder: " + (dir / "none").string());
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(names((dir / "empty").string()).empty());
    EXPECT_EQ(list_pdfs_in_folder_command((dir / "empty").string())->json, "[]");
    auto one = list_pdfs_in_folder_command(dir.string());
    EXPECT_EQ(one->json, "[{\"path\":" + json::quote((dir / "file.pdf").string()) + ",\"name\":\"file.pdf\",\"size\":0}]");
}

TEST_F(Folders, ReadsAnyFileWhole) {
    touch("e");
    // The length is given because the literal begins with a NUL byte and would otherwise be taken
    // as empty.
    touch("d.bin", std::string("\0\x01\xff", 3));
    EXPECT_EQ(read_file_bytes_command((dir / "e").string())->as_json(), "[]");
    EXPECT_EQ(read_file_bytes_command((dir / "d.bin").string())->as_json(), "[0,1,255]");
    const auto missing = (dir / "missing").string();
    EXPECT_EQ(read_file_bytes_command(missing).error().as_string(),
              "Could not read " + missing + ": No such file or directory");
}

TEST_F(Folders, ReadsRegularFilesOnlyUpToTheDocumentLimit) {
    // Before, a FIFO held the pool thread for ever and /dev/zero filled the memory.
    const auto fifo = dir / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_file_bytes_command(fifo.string()).error().as_string(),
              "Could not read " + fifo.string() + ": Not a regular file");
    EXPECT_EQ(read_file_bytes_command("/dev/zero").error().as_string(), "Could not read /dev/zero: Not a regular file");
    EXPECT_EQ(read_file_bytes_command(dir.string()).error().as_string(),
              "Could not read " + dir.string() + ": Is a directory");

    // The limit every reader for the page shares, shown with a small one.
    std::ofstream(dir / "three.bin") << "abc";
    // The limit is inclusive: three bytes pass a limit of 3 and fail a limit of 2.
    EXPECT_EQ(files::read_regular(dir / "three.bin", 3).value(), "abc");
    EXPECT_EQ(files::read_regular(dir / "three.bin", 2).error(), "The file is larger than 2 bytes");
    EXPECT_EQ(files::kMaxDocumentBytes, std::size_t{1} << 30);
}

TEST_F(Folders, BatchOutputNeverOverwrites) {
    touch("out.pdf", "old");
    touch("out (2).pdf", "old2");
    // Numbering starts at 2 and takes the first free name: "out.pdf" and "out (2).pdf" exist, so
    // this becomes "out (3).pdf".
    auto third = write_batch_output(dir.string(), "out.pdf", "new");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, (dir / "out (3).pdf").string());
    EXPECT_EQ(slurp(dir / "out.pdf"), "old");
    EXPECT_EQ(slurp(dir / "out (3).pdf"), "new");

    // Only the last part of the name is used, so "sub/dir/" is dropped and no folder is made. The
    // number goes before the last extension, giving "report.final (2).pdf"; the dot of ".hidden"
    // starts no extension, so there the number goes at the end.
    struct Case {
        std::string filename;
        std::vector<std::string> written;  // successive calls
    } cases[] = {
        {"sub/dir/report.final.pdf", {"report.final.pdf", "report.final (2).pdf"}},
        {"notes", {"notes", "notes (2)", "notes (3)"}},
        {".hidden", {".hidden", ".hidden (2)"}},
        {"trail/", {"trail", "trail (2)"}},
    };
    for (const auto& c : cases) {
        for (const auto& expected : c.written) {
            auto r = write_batch_output(dir.string(), c.filename, "x");
            ASSERT_TRUE(r) << c.filename << ": " << r.error();
            EXPECT_EQ(*r, (dir / expected).string());
        }
    }

    // A dangling link is not written through: its name is passed over.
    fs::create_symlink(dir / "elsewhere.pdf", dir / "linked.pdf");
    // A test that follows links would call linked.pdf free, since its target does not exist, and
    // writing there would create elsewhere.pdf.
    auto past_link = write_batch_output(dir.string(), "linked.pdf", "y");
    ASSERT_TRUE(past_link);
    EXPECT_EQ(*past_link, (dir / "linked (2).pdf").string());
    EXPECT_FALSE(fs::exists(dir / "elsewhere.pdf"));
}

TEST_F(Folders, BatchOutputUpTo999AndPast) {
    touch("full.pdf");
    // Takes the plain name and the numbers 2 to 998, leaving 999 as the last one allowed. The
    // first call uses it up, so the second has to fail instead of going on to 1000.
    for (int n = 2; n <= 998; ++n) touch("full (" + std::to_string(n) + ").pdf");
    auto last = write_batch_output(dir.string(), "full.pdf", "z");
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (dir / "full (999).pdf").string());
    auto past = write_batch_output(dir.string(), "full.pdf", "z");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "Too many files already named like full.pdf");
    EXPECT_FALSE(fs::exists(dir / "full (1000).pdf"));
}

TEST_F(Folders, BatchOutputRefusals) {
    // None of these ends in a part that can name a file: it is missing, "." or "..". The message
    // repeats the name as it was given.
    for (std::string bad : {"", "/", "..", "a/..", "."}) {
        EXPECT_EQ(write_batch_output(dir.string(), bad, "x").error(), "Not a usable file name: " + bad);
    }
    touch("f");
    EXPECT_EQ(write_batch_output((dir / "f").string(), "a.pdf", "x").error(), "Not a folder: " + (dir / "f").string());
    if (::geteuid() != 0) {
        // The folder can stay at 0500 for TearDown: it is empty, and removing it needs write
        // permission only on its parent.
        fs::create_directory(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0500);
        EXPECT_EQ(write_batch_output((dir / "ro").string(), "a.pdf", "x").error(),
                  "Could not write " + (dir / "ro" / "a.pdf").string() + ": Permission denied");
    }
}

}  // namespace
}  // namespace brevane::shell
