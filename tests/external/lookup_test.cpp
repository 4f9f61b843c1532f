/*
 * Checks how helper programs are found, bundled copies near the executable first and then the
 * search path, and which of them count as working. Tests set the executable and the app prefix
 * with set_lookup_places, drop shell scripts into the sandbox as fake programs and then ask the
 * lookup functions. The choice of tesseract and the result of the Flatpak host probe are
 * remembered, so the order of the steps inside a test is part of what it checks.
 */
#include "src/external/lookup.hpp"

#include "src/external/probes.hpp"
#include "tests/external/support.hpp"

namespace brevane::external::testing {
namespace {

using Lookup = Sandbox;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

TEST_F(Lookup, CandidatesFollowTheExecutableFolder) {
    struct Case {
        std::optional<fs::path> exe;
        bool unknown;
        std::vector<std::string> expected;
    };
    const std::string app = (root() / "app" / "bin" / "qpdf").string();
    // The order is the precedence: beside the executable under binaries, then resources/binaries,
    // then Resources/binaries one folder up, then the executable's own folder, and the app prefix
    // last.
    const std::vector<Case> cases = {
        {"/opt/x/bin/prog", false,
         {"/opt/x/bin/binaries/qpdf", "/opt/x/bin/resources/binaries/qpdf", "/opt/x/Resources/binaries/qpdf",
          "/opt/x/bin/qpdf", app}},
        // Directly in "/": nothing needs the folder above.
        {"/prog", false, {"/binaries/qpdf", "/resources/binaries/qpdf", "/qpdf", app}},
        {std::nullopt, true, {app}},
    };
    for (const auto& c : cases) {
        set_lookup_places({.executable = c.exe, .executable_unknown = c.unknown, .app_prefix = root() / "app"});
        EXPECT_EQ(texts(bundled_binary_candidates("qpdf")), c.expected) << (c.exe ? c.exe->string() : "unknown");
    }
}

TEST_F(Lookup, ResolveTakesTheFirstEntryThatExists) {
    const fs::path x = root() / "x";
    set_lookup_places({.executable = x / "bin" / "prog", .app_prefix = root() / "app"});
    // ASSERT_TRUE needs a function returning void and leaves only this lambda, so a failed write
    // is reported but the test goes on.
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(files::write_atomic(p, "", {.flush = false}).has_value());
    };
    // With no bundled copy the bare name comes back, which leaves the choice to the search path.
    EXPECT_EQ(resolve_bundled_binary("gs"), "gs");

    touch(x / "Resources" / "binaries" / "gs");
    EXPECT_EQ(resolve_bundled_binary("gs"), (x / "Resources" / "binaries" / "gs").string());
    touch(x / "bin" / "gs");
    touch(x / "bin" / "resources" / "binaries" / "gs");
    // All three copies exist now. The one under bin/resources/binaries is second in the candidate
    // order, the one under Resources/binaries third and bin/gs fourth, so the second wins whatever
    // was created first.
    EXPECT_EQ(resolve_bundled_binary("gs"), (x / "bin" / "resources" / "binaries" / "gs").string());

    // Any entry counts, a folder too; a broken link does not, a link to an entry does.
    fs::create_directories(x / "bin" / "binaries" / "qpdf");
    EXPECT_EQ(resolve_bundled_binary("qpdf"), (x / "bin" / "binaries" / "qpdf").string());
    fs::create_directories(x / "bin" / "binaries");
    fs::create_symlink(x / "missing", x / "bin" / "binaries" / "tesseract");
    EXPECT_EQ(resolve_bundled_binary("tesseract"), "tesseract");
    fs::create_symlink(x / "bin" / "gs", x / "bin" / "binaries" / "lp");
    EXPECT_EQ(resolve_bundled_binary("lp"), (x / "bin" / "binaries" / "lp").string());
}

TEST_F(Lookup, BinaryRunsOnlyOnStatusZero) {
    fake("good", "exit 0");
    fake("bad", "exit 1");
    fake("killed", "kill -9 $$");
    // Succeeds only for exactly one argument, --version, which pins down how binary_runs calls a
    // program.
    fake("wants_version", "[ \"$1\" = --version ] && [ $# -eq 1 ]");
    EXPECT_TRUE(binary_runs((bin / "good").string()));
    EXPECT_FALSE(binary_runs((bin / "bad").string()));
    // Death by a signal is no exit status, so it must not be taken for zero.
    EXPECT_FALSE(binary_runs((bin / "killed").string()));
    EXPECT_TRUE(binary_runs((bin / "wants_version").string()));
    EXPECT_FALSE(binary_runs((bin / "missing").string()));
    only_fakes_on_path();
    EXPECT_TRUE(binary_runs("good"));
}

TEST_F(Lookup, TesseractIsRememberedOnlyOnceOneRuns) {
    const fs::path x = root() / "x";
    set_lookup_places({.executable = x / "bin" / "prog", .app_prefix = root() / "app"});
    only_fakes_on_path();
    const auto candidates = tesseract_candidates();
    // Five places, four around the executable and one under the app prefix, and then the bare
    // name.
    ASSERT_EQ(candidates.size(), 6u);
    EXPECT_EQ(candidates.back(), "tesseract");

    // None runs: the bare name, nothing stored.
    EXPECT_EQ(tesseract_binary(), "tesseract");
    EXPECT_FALSE(is_ocr_available());

    // A bundled one that fails "--version" is passed over for the one on the search path.
    write_script(x / "bin" / "binaries" / "tesseract", "exit 1");
    fake("tesseract", "exit 0");
    EXPECT_EQ(tesseract_binary(), "tesseract");
    EXPECT_TRUE(is_ocr_available());

    // Stored: a later working bundled copy does not change the answer.
    write_script(x / "bin" / "binaries" / "tesseract", "exit 0");
    // A fresh search would now return the bundled path, which comes first among the candidates.
    EXPECT_EQ(tesseract_binary(), "tesseract");
}

TEST_F(Lookup, TessdataStartsBesideTheTesseractInUse) {
    const fs::path x = root() / "x";
    set_lookup_places({.executable = x / "bin" / "prog", .app_prefix = root() / "app"});
    only_fakes_on_path();
    EXPECT_EQ(bundled_tessdata_dir(), std::nullopt);

    // The tessdata folders are made from the lowest precedence to the highest, so each new one
    // must take over the answer from the one before.
    fs::create_directories(root() / "app" / "share" / "tessdata");
    EXPECT_EQ(bundled_tessdata_dir(), (root() / "app" / "share" / "tessdata").string());
    fs::create_directories(x / "share" / "tessdata");
    EXPECT_EQ(bundled_tessdata_dir(), (x / "share" / "tessdata").string());
    // A plain file of that name is no folder.
    fs::create_directories(x / "bin");
    ASSERT_TRUE(files::write_atomic(x / "bin" / "tessdata", "", {.flush = false}).has_value());
    EXPECT_EQ(bundled_tessdata_dir(), (x / "share" / "tessdata").string());
    fs::create_directories(x / "bin" / "resources" / "tessdata");
    EXPECT_EQ(bundled_tessdata_dir(), (x / "bin" / "resources" / "tessdata").string());

    // No tesseract has run so far, so none is remembered and this one can still be chosen; the
    // folder beside it then outranks the ones above.
    write_script(x / "bin" / "binaries" / "tesseract", "exit 0");
    fs::create_directories(x / "bin" / "binaries" / "tessdata");
    EXPECT_EQ(tesseract_binary(), (x / "bin" / "binaries" / "tesseract").string());
    EXPECT_EQ(bundled_tessdata_dir(), (x / "bin" / "binaries" / "tessdata").string());
}

TEST_F(Lookup, FlatpakTestAndScannerCommand) {
    only_fakes_on_path();
    // The fake appends its arguments here, so a missing file proves it was never called and the
    // number of lines counts its calls.
    const fs::path marker = root() / "spawned";
    fake("flatpak-spawn", "echo \"$@\" >> " + marker.string() + "\nexit 0");
    ::unsetenv("FLATPAK_ID");
    auto spec = scanimage_command();
    EXPECT_EQ(spec.program, "scanimage");
    EXPECT_TRUE(spec.leading_args.empty());
    EXPECT_FALSE(fs::exists(marker)) << "outside Flatpak the host is never asked";

    ::setenv("FLATPAK_ID", "", 1);  // set, even empty, counts
    EXPECT_TRUE(inside_flatpak());
    spec = scanimage_command();
    EXPECT_EQ(spec.program, "flatpak-spawn");
    EXPECT_EQ(spec.leading_args, (std::vector<std::string>{"--host", "scanimage"}));
    ::setenv("FLATPAK_ID", "\xff", 1);
    // A value that is not valid UTF-8 counts as unset, and no flatpak-info file exists yet.
    EXPECT_FALSE(inside_flatpak());
    ::unsetenv("FLATPAK_ID");
    ASSERT_TRUE(files::write_atomic(root() / "flatpak-info", "", {.flush = false}).has_value());
    // With the variable gone the file alone decides, and its being there is enough: it is empty.
    EXPECT_TRUE(inside_flatpak());

    // The probe ran once; its arguments, then those of is_scanner_available's own run.
    EXPECT_TRUE(is_scanner_available());
    auto log = files::read_all(marker);
    ASSERT_TRUE(log.has_value());
    // A probe repeated for the availability check would have added a third line.
    EXPECT_EQ(*log, "--host scanimage --version\n--host scanimage --version\n");
}

TEST_F(Lookup, FailedHostProbeStaysForTheProcess) {
    only_fakes_on_path();
    fake("flatpak-spawn", "exit 1");
    ::setenv("FLATPAK_ID", "org.example.App", 1);
    EXPECT_EQ(scanimage_command().program, "scanimage");
    // A repeated probe would now succeed and switch to flatpak-spawn, so the unchanged answer
    // shows the failure was kept.
    fake("flatpak-spawn", "exit 0");
    EXPECT_EQ(scanimage_command().program, "scanimage");
    ::unsetenv("FLATPAK_ID");
}

TEST_F(Lookup, OfficeChecksAndProbes) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> programs;  // name, script
        std::optional<std::string> libreoffice, onlyoffice;
        std::string status;
    };
    // A libreoffice that exits with 1 is passed over for soffice, while OnlyOffice also counts
    // when it prints help on standard output with status 1. Text on standard error does not help
    // it. With both suites present LibreOffice is the converter.
    const std::vector<Case> cases = {
        {"nothing installed", {}, std::nullopt, std::nullopt, R"({"available":false,"converter":null})"},
        {"soffice only", {{"libreoffice", "exit 1"}, {"soffice", "exit 0"}}, "soffice", std::nullopt,
         R"({"available":true,"converter":"soffice"})"},
        {"OnlyOffice as desktopeditors", {{"desktopeditors", "exit 0"}}, std::nullopt, "desktopeditors",
         R"({"available":true,"converter":"desktopeditors"})"},
        {"help on stdout with status 1", {{"DesktopEditors", "echo usage; exit 1"}}, std::nullopt, "DesktopEditors",
         R"({"available":true,"converter":"DesktopEditors"})"},
        {"help on stderr only", {{"onlyoffice-desktopeditors", "echo usage >&2; exit 1"}}, std::nullopt,
         std::nullopt, R"({"available":false,"converter":null})"},
        {"both suites", {{"libreoffice", "exit 0"}, {"onlyoffice-desktopeditors", "exit 0"}}, "libreoffice",
         "onlyoffice-desktopeditors", R"({"available":true,"converter":"libreoffice"})"},
    };
    only_fakes_on_path();
    for (const auto& c : cases) {
        // The folder is emptied first, or a program from the case before would still be found.
        for (const auto& e : fs::directory_iterator(bin)) fs::remove(e.path());
        for (const auto& [name, script] : c.programs) fake(name, script);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_libreoffice(), c.libreoffice);
        EXPECT_EQ(check_onlyoffice(), c.onlyoffice);
        EXPECT_EQ(json::write_compact(to_json(check_document_converter())), c.status);
        // Despite its name it is true with OnlyOffice alone.
        EXPECT_EQ(is_libreoffice_available(), c.libreoffice || c.onlyoffice);
    }
}

TEST_F(Lookup, ProgramProbesTestWhatResolveChose) {
    const fs::path x = root() / "x";
    set_lookup_places({.executable = x / "bin" / "prog", .app_prefix = root() / "app"});
    fake("qpdf", "exit 0");
    fake("gs", "exit 0");
    fake("tesseract", "exit 1");
    only_fakes_on_path();
    EXPECT_TRUE(is_qpdf_available());
    EXPECT_TRUE(is_ghostscript_available());
    EXPECT_FALSE(is_ocr_available()) << "tesseract answering status 1 is not available";
    EXPECT_FALSE(is_scanner_available());
    // A bundled qpdf that cannot be executed wins over the working one on the search path.
    fs::create_directories(x / "bin" / "binaries");
    ASSERT_TRUE(files::write_atomic(x / "bin" / "binaries" / "qpdf", "not a program", {.flush = false}).has_value());
    // resolve_bundled_binary asks only whether an entry exists, so the probe tests this file and
    // does not fall back, unlike the search for tesseract, which tries the next candidate.
    EXPECT_FALSE(is_qpdf_available());
}

}  // namespace
}  // namespace brevane::external::testing
