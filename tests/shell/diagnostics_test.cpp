/*
 * Checks a diagnostics log from single lines up to the finished problem report. Stages are
 * formatted into stamped lines, kept in a bounded ring, and printed below a list of facts about
 * the computer. The pure parts are given fixed texts, so their results do not depend on the
 * machine. The switch and log path tests change process-wide environment variables, and the last
 * test uses the shared ring through note() and recent().
 */
#include "src/shell/diagnostics.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace brevane::diagnostics {
namespace {

namespace fs = std::filesystem;

// The stamp is right-aligned to eight places: 1234 gets four leading spaces, while the nine digits
// of 123456789 widen the column instead of being cut. An empty detail drops the colon as well.
TEST(Diagnostics, LineFormat) {
    struct Case {
        std::uint64_t stamp;
        std::string stage, detail, expected;
    } cases[] = {
        {0, "startup", "window about to be created", "       0ms  startup: window about to be created"},
        {1234, "scan", "", "    1234ms  scan"},
        {12345678, "x", "y", "12345678ms  x: y"},
        {123456789, "compress", "done", "123456789ms  compress: done"},
    };
    for (const auto& c : cases) EXPECT_EQ(line(c.stamp, c.stage, c.detail), c.expected);
}

TEST(Diagnostics, TheRingKeepsTheLast300) {
    Ring ring;
    // An empty ring still gives both headings, with a count of 0.
    EXPECT_EQ(problem_report({}, ring.snapshot()), "== This computer ==\n\n== The last 0 steps ==\n");
    for (int i = 1; i <= 301; ++i) ring.push("line " + std::to_string(i));
    auto lines = ring.snapshot();
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 301");
    std::string report = problem_report({{"Brevane", "2.5.0"}, {"platform", "linux"}}, lines);
    // A search backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(report.rfind("== This computer ==\nBrevane: 2.5.0\nplatform: linux\n\n== The last 300 steps ==\nline 2\n", 0),
              0u);
    EXPECT_TRUE(report.ends_with("line 301\n"));
}

// Only the exact texts "1", "yes" and "true" switch it on; other case, a leading space, an empty
// value and an unset variable all leave it off.
TEST(Diagnostics, Switch) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},   {"yes", true},  {"true", true}, {"TRUE", false}, {"Yes", false},
                 {"on", false}, {" 1", false}, {"", false},    {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("BREVANE_DIAGNOSTICS", c.value, 1);
        else ::unsetenv("BREVANE_DIAGNOSTICS");
        EXPECT_EQ(wanted(), c.on) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("BREVANE_DIAGNOSTICS");
}

TEST(Diagnostics, LogPath) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Copies are taken before the environment changes. Later the raw pointers only tell whether a
    // variable was set.
    std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_DATA_HOME", "", 1);
    // An empty XDG_DATA_HOME counts as unset, so the path falls back to HOME.
    EXPECT_EQ(log_path(), "/home/u/.local/share/brevane/diagnostics.log");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(log_path(), "/home/u/.local/share/brevane/diagnostics.log");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(log_path(), "/data/brevane/diagnostics.log");
    if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(Diagnostics, OpenLogStartsAfreshAndRefusesALink) {
    char tmpl[] = "/tmp/brevane_diag_XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    const fs::path path = dir / "a" / "b" / "diagnostics.log";
    // Neither "a" nor "b" exists yet; opening the log has to make both.
    int fd = open_log(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "old run\n", 8), 8);
    ::close(fd);
    fd = open_log(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Opening again empties the file, so the eight bytes of the earlier run are gone.
    EXPECT_EQ(fs::file_size(path), 0u);

    std::ofstream(dir / "precious") << "keep";
    fs::remove(path);
    fs::create_symlink(dir / "precious", path);
    // A link at the log's path makes the open fail, and the file it points to must keep its
    // content, not be emptied by the attempt.
    EXPECT_LT(open_log(path), 0);
    std::ifstream in(dir / "precious");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    fs::remove_all(dir);
}

// The value is what follows the colon, with the blanks around it removed. For "flags" the line
// "flags no colon" decides, so the later "late" is not returned.
TEST(Diagnostics, Field) {
    const std::string text = "processor\t: 0\r\nmodel name\t: Example CPU  \nflags no colon\nflags\t: late\n";
    EXPECT_EQ(field(text, "model name"), "Example CPU");
    // The first line that starts with the key decides, colon or not.
    EXPECT_EQ(field(text, "flags"), std::nullopt);
    EXPECT_EQ(field(text, "absent"), std::nullopt);
}

// An unset variable gives no line, an empty one gives a line with an empty value. CPU features
// match as whole words, so "avx2x" does not count as avx2. The os name loses its quotes, and its
// first line wins over the second.
TEST(Diagnostics, EnvironmentLines) {
    EnvironmentSources s;
    s.flatpak = false;
    s.variables = {{"XDG_SESSION_TYPE", "x11"}, {"GDK_BACKEND", std::nullopt}, {"WAYLAND_DISPLAY", ""}};
    s.cpuinfo = "model name\t: Test CPU\nflags\t\t: fpu pni sse4_1 sse4_2 avx2x\n";
    s.os_release = "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nPRETTY_NAME=\"second\"\n";
    std::vector<EnvironmentLine> expected = {
        {"Brevane", "2.5.0"},      {"platform", "linux"},        {"flatpak", "no"},
        {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""},       {"cpu", "Test CPU"},
        {"cpu features", "sse4_1 sse4_2"}, {"os", "Debian GNU/Linux 12 (bookworm)"},
    };
    EXPECT_EQ(environment_lines(s), expected);

    s.variables.clear();
    s.flatpak = true;
    // Without a model name the cpu line is left out, but a flags line with no listed feature still
    // gives an empty "cpu features" line.
    s.cpuinfo = "flags\t: fpu vme\n";
    s.os_release = "PRETTY_NAME=\n";
    expected = {{"Brevane", "2.5.0"}, {"platform", "linux"}, {"flatpak", "yes"}, {"cpu features", ""}, {"os", ""}};
    EXPECT_EQ(environment_lines(s), expected);
    s.cpuinfo.reset();
    s.os_release.reset();
    // With neither source text, only the program, platform and flatpak lines remain.
    EXPECT_EQ(environment_lines(s).size(), 3u);
}

TEST(Diagnostics, NotesReachTheRingAndTheReport) {
    // The first note decides about the log: never the developer's own.
    ::unsetenv("BREVANE_DIAGNOSTICS");
    note("test stage", "");
    note("test stage", "with detail");
    // The ring is shared by the whole process and may hold earlier notes, so only its last two
    // lines are examined.
    auto lines = recent().snapshot();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with("ms  test stage"));
    EXPECT_TRUE(lines.back().ends_with("ms  test stage: with detail"));
    const std::string report = problem_report();
    EXPECT_EQ(report.rfind("== This computer ==\nBrevane: 2.5.0\nplatform: linux\nflatpak: ", 0), 0u);
    EXPECT_TRUE(report.ends_with(lines.back() + "\n"));
}

}  // namespace
}  // namespace brevane::diagnostics
