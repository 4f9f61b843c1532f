// The default PDF application in a private HOME and XDG folders, with the real xdg-mime
// and with the mimeapps.list edit it falls back to.
#include "tests/support/slurp.hpp"
#include "src/shell/default_app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace brevane::shell::default_app {
namespace {

using brevane::testing::slurp;

// Parent folders are made first, because opening an ofstream does not create them. Binary mode
// keeps line ends exactly as given, and an existing file is replaced. The stream is a temporary,
// so it is closed by the end of the statement and the next call can read the whole file.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Both entries claim application/pdf. The first word of Exec tells them apart, so kEntry can match
// as this program's own entry and kViewer serves as the competitor.
const char* const kEntry = "[Desktop Entry]\nType=Application\nName=Brevane\nExec=brevane %F\nMimeType=application/pdf;image/png;\n";
const char* const kViewer = "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=application/pdf;\n";

// The rewrite takes text and returns text, so no file or environment is needed. Whole outputs are
// compared, which means a lost or reordered neighbouring line fails too. With two PDF lines in the
// group, the first is replaced where it stands and the second, "application/pdf = b.desktop", is
// dropped despite its spaces.
TEST(MimeappsRewrite, SetsThePdfDefaultInItsGroupAndNothingElse) {
    // It has no line end of its own, so each expected text shows where the newline goes, including
    // the one added after input that had none.
    const std::string NEW = "application/pdf=brevane.desktop;";
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"empty file", "", "[Default Applications]\n" + NEW + "\n"},
        {"no group, text before", "[Added Associations]\nimage/png=a.desktop;",
         "[Added Associations]\nimage/png=a.desktop;\n\n[Default Applications]\n" + NEW + "\n"},
        {"no group, blank line before", "[Added Associations]\n\n",
         "[Added Associations]\n\n[Default Applications]\n" + NEW + "\n"},
        {"two defaults become one in place of the first",
         "[Default Applications]\ntext/plain=t.desktop;\napplication/pdf=a.desktop;\napplication/pdf = b.desktop;\n",
         "[Default Applications]\ntext/plain=t.desktop;\n" + NEW + "\n"},
        {"none in the group: last before the next header",
         "[Default Applications]\ntext/plain=t.desktop;\n[Added Associations]\napplication/pdf=a.desktop;\n",
         "[Default Applications]\ntext/plain=t.desktop;\n" + NEW + "\n[Added Associations]\napplication/pdf=a.desktop;\n"},
        {"a longer key is another type", "[Default Applications]\napplication/pdfx=a.desktop;\n",
         "[Default Applications]\napplication/pdfx=a.desktop;\n" + NEW + "\n"},
        {"CRLF ends and indentation", "[Default Applications]\r\n  text/plain=t.desktop;\r\n\tapplication/pdf\t=a;\r\n",
         "[Default Applications]\n  text/plain=t.desktop;\n" + NEW + "\n"},
        {"the group header is exact", "[default applications]\napplication/pdf=a.desktop;\n",
         "[default applications]\napplication/pdf=a.desktop;\n\n[Default Applications]\n" + NEW + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_mimeapps(c.before, "brevane.desktop"), c.after) << c.what;
}

// Each test gets its own folder tree and points the environment into it. Variables must be changed
// through set(), since TearDown restores only the names recorded there.
struct DefaultApp : ::testing::Test {
    fs::path dir;
    // Maps a variable's name to its value before the test. A missing key means it was not touched;
    // a key holding nullopt means it was unset and has to be unset again.
    std::map<std::string, std::optional<std::string>> saved;

    void set(const char* name, std::optional<std::string> value) {
        // Only the first change records the old value. XDG_CONFIG_HOME, for example, is set in
        // SetUp and again inside a test; saving on the second call would make the temporary path
        // look like the original.
        if (!saved.count(name)) {
            // The text is copied at once, because the pointer from getenv may no longer be valid
            // after the setenv below.
            const char* old = std::getenv(name);
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    void SetUp() override {
        // This must be a writable array, not a pointer to a literal: mkdtemp replaces the X
        // characters in place.
        char tmpl[] = "/tmp/brevane_defaultapp_XXXXXX";
        dir = ::mkdtemp(tmpl);
        set("HOME", (dir / "home").string());
        set("XDG_CONFIG_HOME", (dir / "config").string());
        set("XDG_CONFIG_DIRS", (dir / "etc-xdg").string());
        set("XDG_DATA_HOME", (dir / "data").string());
        set("XDG_DATA_DIRS", (dir / "system").string());
        // xdg-mime looks at desktop variables like these to choose a desktop's own tools, so the
        // result would depend on the session running the tests. FLATPAK_ID is cleared because its
        // mere presence changes what status() reports.
        for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                    "MATE_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX", "FLATPAK_ID"})
            set(desktop, std::nullopt);
        // Only the home folder exists at the start. The config and data folders stay absent until
        // a test, or the code under test, makes them.
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove_all(dir);
    }
    // Comparing the compact JSON text also pins the order of the keys and the difference between
    // null and false.
    std::string status_text() { return json::write_compact(status()); }
};

// An entry matches when its Exec program is the name passed in or "brevane", and its main group
// lists the PDF type. For "/opt/x/Brevane %F" the folder is dropped and case ignored, which leaves
// "brevane", so it is found although the caller asked for "pdfedit".
TEST_F(DefaultApp, FindsItsOwnEntryByProgramAndType) {
    struct Case {
        const char* what;
        std::string entry;
        bool found;
    } cases[] = {
        {"path and case of the program are ignored", "[Desktop Entry]\nExec=/opt/x/Brevane %F\nMimeType=image/png; application/pdf ;\n", true},
        {"the program under its own name", "[Desktop Entry]\nExec=/usr/bin/pdfedit\nMimeType=application/pdf\n", true},
        {"only the first word counts", "[Desktop Entry]\nExec=env FOO=1 brevane\nMimeType=application/pdf;\n", false},
        {"type only in an action group",
         "[Desktop Entry]\nExec=brevane\nMimeType=image/png;\n[Desktop Action new]\nMimeType=application/pdf;\n", false},
        {"a later Exec line replaces the first", "[Desktop Entry]\nExec=brevane\nExec=other\nMimeType=application/pdf;\n", false},
        {"no such type", "[Desktop Entry]\nExec=brevane\nMimeType=application/pdfx;\n", false},
    };
    for (const auto& c : cases) {
        // The earlier candidate goes first, so that each case is judged with a single entry in the
        // user's folder.
        fs::remove_all(dir / "data");
        put(dir / "data" / "applications" / "candidate.desktop", c.entry);
        EXPECT_EQ(our_desktop_id("pdfedit"), c.found ? std::optional<std::string>("candidate.desktop") : std::nullopt)
            << c.what;
    }
    // Subfolders and other suffixes are not searched; the user's folder comes first.
    fs::remove_all(dir / "data");
    put(dir / "data" / "applications" / "sub" / "deep.desktop", kEntry);
    put(dir / "data" / "applications" / "notes.desktop.bak", kEntry);
    put(dir / "system" / "applications" / "system-brevane.desktop", kEntry);
    EXPECT_EQ(our_desktop_id("pdfedit"), "system-brevane.desktop");
    put(dir / "data" / "applications" / "user-brevane.desktop", kEntry);
    EXPECT_EQ(our_desktop_id("pdfedit"), "user-brevane.desktop");

    // Without XDG_CONFIG_HOME the list lives under HOME.
    set("XDG_CONFIG_HOME", "");
    // The variable is set but empty here, and that counts the same as unset.
    EXPECT_EQ(mimeapps_path(), dir / "home" / ".config" / "mimeapps.list");
    set("HOME", std::nullopt);
    EXPECT_EQ(mimeapps_path(), std::nullopt);
}

TEST_F(DefaultApp, BecomesTheDefaultThroughXdgMime) {
    // The test needs the real program. Where it is absent this is a skip, and the fallback edit is
    // covered by the next test.
    if (::access("/usr/bin/xdg-mime", X_OK) != 0) GTEST_SKIP() << "xdg-mime is not installed";
    // No entry exists yet in either data folder, so isDefault is null rather than false: there is
    // nothing of ours to compare with the current default.
    EXPECT_EQ(status_text(), R"({"kind":"linux","isDefault":null,"canSet":false})");
    EXPECT_EQ(make_default_pdf_app().error().as_string(), "Brevane's desktop entry could not be found");

    // xdg-mime counts an entry only when its program is on the search path.
    put(dir / "bin" / "brevane", "#!/bin/sh\n");
    // The scripts do nothing; they only have to be found. They still need the execute permission
    // given below, and their folder is put in front of PATH, not in place of it, so xdg-mime can
    // reach the tools it calls.
    put(dir / "bin" / "viewer", "#!/bin/sh\n");
    fs::permissions(dir / "bin" / "brevane", fs::perms::owner_all);
    fs::permissions(dir / "bin" / "viewer", fs::perms::owner_all);
    set("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    put(dir / "data" / "applications" / "brevane.desktop", kEntry);
    put(dir / "system" / "applications" / "viewer.desktop", kViewer);
    // Another program starts as the default, so the change can be seen. The text/plain line is
    // there to prove that other types survive it.
    put(dir / "config" / "mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop;\ntext/plain=viewer.desktop;\n");
    EXPECT_EQ(current_default(), "viewer.desktop");
    EXPECT_EQ(status_text(), R"({"kind":"linux","isDefault":false,"canSet":true})");

    // The reply holds JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(make_default_pdf_app()->json, "\"done\"");
    EXPECT_EQ(current_default(), "brevane.desktop");
    EXPECT_EQ(status_text(), R"({"kind":"linux","isDefault":true,"canSet":true})");
    // The list is searched for pieces instead of compared whole, since its layout may be
    // xdg-mime's and not ours.
    const std::string list = slurp(dir / "config" / "mimeapps.list");
    EXPECT_NE(list.find("application/pdf=brevane.desktop"), std::string::npos) << list;
    EXPECT_EQ(list.find("viewer.desktop;\napplication/pdf=viewer"), std::string::npos) << list;
    EXPECT_NE(list.find("text/plain=viewer.desktop;"), std::string::npos) << list;
}

// PATH names a folder that does not exist, so no xdg-mime can be found and both reading and
// writing have to go through mimeapps.list.
TEST_F(DefaultApp, WithoutXdgMimeTheListIsEditedAndReadBack) {
    set("PATH", (dir / "no-programs").string());
    put(dir / "data" / "applications" / "brevane.desktop", kEntry);
    EXPECT_EQ(current_default(), std::nullopt);
    // Our entry exists but no list does, so the answer is a definite false, unlike the null given
    // when there is no entry.
    EXPECT_EQ(status_text(), R"({"kind":"linux","isDefault":false,"canSet":true})");

    // The folder is made; the file appears with just the group.
    EXPECT_EQ(make_default_pdf_app()->json, "\"done\"");
    EXPECT_EQ(slurp(dir / "config" / "mimeapps.list"), "[Default Applications]\napplication/pdf=brevane.desktop;\n");
    EXPECT_EQ(status_text(), R"({"kind":"linux","isDefault":true,"canSet":true})");

    // A list kept elsewhere behind a link is edited where it lives; the link stays.
    fs::remove(dir / "config" / "mimeapps.list");
    // The empty and the blank item before viewer.desktop must be skipped when the default is read.
    // The rewrite then replaces the whole line, not just its first item.
    put(dir / "dotfiles" / "mimeapps.list", "[Default Applications]\napplication/pdf=; ;viewer.desktop;\nimage/png=v;\n");
    fs::create_symlink(dir / "dotfiles" / "mimeapps.list", dir / "config" / "mimeapps.list");
    EXPECT_EQ(current_default(), "viewer.desktop");
    EXPECT_EQ(make_default_pdf_app()->json, "\"done\"");
    // Renaming a new file onto the link's own path would turn it into a regular file and leave the
    // linked list unchanged; this check and the next one rule that out.
    EXPECT_TRUE(fs::is_symlink(dir / "config" / "mimeapps.list"));
    EXPECT_EQ(slurp(dir / "dotfiles" / "mimeapps.list"),
              "[Default Applications]\napplication/pdf=brevane.desktop;\nimage/png=v;\n");
    // No temporary file may stay behind beside the real list.
    for (const auto& e : fs::directory_iterator(dir / "dotfiles")) EXPECT_NE(e.path().extension(), ".tmp");

    // Folder that cannot be made: the system's text alone.
    fs::remove(dir / "config" / "mimeapps.list");
    fs::remove_all(dir / "config");
    // A regular file now stands where the folder should be, so creating the folder fails whatever
    // the permissions are.
    put(dir / "config", "a file, not a folder");
    auto r = make_default_pdf_app();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().as_string(), "Not a directory");
    set("XDG_CONFIG_HOME", std::nullopt);
    set("HOME", std::nullopt);
    // The desktop entry can still be found through XDG_DATA_HOME, so this error comes from the
    // missing folder for the list and not from a missing entry.
    EXPECT_EQ(make_default_pdf_app().error().as_string(), "No configuration folder");
}

// The entry is installed, so the refusal can only come from FLATPAK_ID. That variable is set to an
// empty text: being present is enough, its value does not matter.
TEST_F(DefaultApp, InsideAFlatpakNothingIsTried) {
    put(dir / "data" / "applications" / "brevane.desktop", kEntry);
    set("FLATPAK_ID", "");
    EXPECT_EQ(status_text(), R"({"kind":"flatpak","isDefault":null,"canSet":false})");
    EXPECT_EQ(make_default_pdf_app().error().as_string(), "Not possible from inside a Flatpak");
    // The refusal must come before any write.
    EXPECT_FALSE(fs::exists(dir / "config" / "mimeapps.list"));
}

}  // namespace
}  // namespace brevane::shell::default_app
