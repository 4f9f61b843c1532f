#include "src/shell/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "base/files.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct FileCommands : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/brevane_filecmd_XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileCommands, ReadAnswersEveryByteOrTheSystemsReason) {
    std::ofstream(dir / "empty.pdf").close();
    EXPECT_EQ(read_pdf_file((dir / "empty.pdf").string())->json, "[]");
    std::ofstream(dir / "a.pdf", std::ios::binary) << std::string("%P\xff", 3);
    EXPECT_EQ(read_pdf_file((dir / "a.pdf").string())->json, "[37,80,255]");

    EXPECT_EQ(read_pdf_file((dir / "missing.pdf").string()).error().as_string(),
              "Failed to read file: No such file or directory");
    EXPECT_EQ(read_pdf_file(dir.string()).error().as_string().rfind("Failed to read file: ", 0), 0u);
}

TEST_F(FileCommands, WriteReplacesTheFileWhole) {
    const auto target = dir / "out.pdf";
    std::ofstream(target) << "old";

    // Bad Base64 touches nothing.
    for (std::string bad : {"YWJj\n", "YWI", "YW=j"}) {
        auto r = write_pdf_file(target.string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().as_string().rfind("Failed to decode data: ", 0), 0u);
        EXPECT_EQ(slurp(target), "old");
    }
    ASSERT_TRUE(write_pdf_file(target.string(), base64::encode(std::string_view("new bytes"))));
    EXPECT_EQ(slurp(target), "new bytes");
    ASSERT_TRUE(write_pdf_file(target.string(), ""));
    EXPECT_EQ(fs::file_size(target), 0u);

    // No temporary is left beside it.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() != target;
    EXPECT_EQ(entries, 0);
}

TEST_F(FileCommands, WriteFailuresNameTheReason) {
    auto missing = write_pdf_file((dir / "no" / "such" / "x.pdf").string(), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().as_string(), "Failed to write file: No such file or directory");

    fs::create_directory(dir / "folder");
    auto folder = write_pdf_file((dir / "folder").string(), "");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().as_string().rfind("Failed to write file: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FileCommands, WriteReplacesALinkAndLeavesItsTarget) {
    std::ofstream(dir / "target.pdf") << "kept";
    fs::create_symlink(dir / "target.pdf", dir / "link.pdf");
    ASSERT_TRUE(write_pdf_file((dir / "link.pdf").string(), base64::encode(std::string_view("fresh"))));
    EXPECT_FALSE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(slurp(dir / "link.pdf"), "fresh");
    EXPECT_EQ(slurp(dir / "target.pdf"), "kept");
}

TEST(Flatpak, MarkerVariable) {
    if (fs::exists("/.flatpak-info")) GTEST_SKIP() << "running inside a sandbox";
    ::unsetenv("FLATPAK_ID");
    EXPECT_FALSE(is_flatpak());
    ::setenv("FLATPAK_ID", "", 1);
    EXPECT_TRUE(is_flatpak());
    ::unsetenv("FLATPAK_ID");
}

}  // namespace
}  // namespace brevane::shell
