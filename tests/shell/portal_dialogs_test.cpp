// The nine dialog commands against the real desktop portal on a private bus, with our
// FileChooser backend choosing, cancelling and failing.
#include "tests/support/slurp.hpp"
#include "src/shell/portal_dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "src/shell/commands.hpp"
#include "tests/support/dbus_session.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;
using brevane::testing::PortalHarness;
using brevane::testing::PrivateBus;

using brevane::testing::slurp;

// Percent-encodes each byte outside letters, digits and "/.-_", so "a b.pdf" ends in "a%20b.pdf"
// and the byte 0xE9 becomes "%E9". The loop variable is unsigned because isalnum must not be given
// a negative value and because %02X would print a sign-extended byte with more than two digits.
std::string uri_of(const fs::path& p) {
    std::string out = "file://";
    for (unsigned char c : p.native()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// What one command call produced: its answer or rejection, together with the text it printed while
// running.
struct Reply {
    Outcome outcome;
    std::string err;  // what the command wrote to standard error
    // Folds success and failure into one string for comparison. The "rejected: " prefix is not
    // valid JSON, so a rejection cannot be mistaken for an answer.
    std::string text() const { return outcome ? outcome->as_json() : "rejected: " + outcome.error().as_string(); }
};

// The bus and portal are started once for the whole suite and shared through static members, while
// caller and state are fresh for each test. The backend's answer and its list of requests
// therefore outlive a test, which is why each test sets its own answer and SetUp drops old
// requests.
struct PortalDialogs : ::testing::Test {
    static inline PortalHarness* harness = nullptr;
    static inline fs::path dir;
    // Empty when the harness started; otherwise the reason, which each test then reports as it
    // skips.
    static inline std::string skip;
    Caller caller;
    AppState state;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/brevane_portal_XXXXXX";
        dir = ::mkdtemp(tmpl);
        harness = new PortalHarness;
        skip = harness->start(dir / "bus");
        // The commands find the bus through this variable, so it has to point at the private bus
        // before the first call.
        if (skip.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", harness->address().c_str(), 1);
    }
    // The harness is stopped before the folder is removed, since it was started with a folder
    // inside it.
    static void TearDownTestSuite() {
        harness->stop();
        delete harness;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        fs::remove_all(dir);
    }
    void SetUp() override {
        // Skipping leaves SetUp at once and the test body does not run, but TearDown still does.
        // Its remove_all accepts that the "files" folder was never made.
        if (!skip.empty()) GTEST_SKIP() << skip;
        fs::create_directories(dir / "files");
        // Throws away requests left by an earlier test, so that request() counts just this test's
        // own.
        harness->take_requests();
        // Given without "0x" on purpose: the request is expected to carry "x11:0xff", which shows
        // that the identifier was rewritten on the way.
        caller.parent_window = [] { return std::string("x11:ff"); };
    }
    // Clearing the sandbox variable here also covers a test that stops early, so the next one does
    // not run with the reduced list of formats.
    void TearDown() override {
        ::unsetenv("FLATPAK_ID");
        fs::remove_all(dir / "files");
    }

    // Calls a command through its row of the table, as the page would.
    Reply call(std::string_view name, const std::string& args) {
        // The table is static because command points into it and the context is given the name
        // from that row.
        static const auto table = command_table();
        const Command* command = nullptr;
        for (const auto& c : table)
            if (c.name == name) command = &c;
        // Returns before the capture below begins. Google Test allows one standard error capture
        // at a time, so each one started has to be ended.
        if (command == nullptr) return {reject("no such command"), ""};
        ::testing::internal::CaptureStderr();
        auto parsed = Args::parse(name, std::optional<std::string_view>(args));
        Context context{command->name, caller, state};
        // Arguments that do not parse become a rejection with a text of its own, so a mistake in a
        // test shows up in the compared string.
        Outcome o = parsed ? command->run(*parsed, context) : reject("bad test arguments");
        // Reading the captured text also ends the capture, which makes the next call possible.
        return {std::move(o), ::testing::internal::GetCapturedStderr()};
    }

    // The single request the backend saw since the last look.
    json::Value request() {
        auto all = harness->take_requests();
        // The function returns a value, so an ASSERT, which needs a void function, cannot be used
        // here.
        EXPECT_EQ(all.size(), 1u);
        // Callers dereference the result of find for these keys. The placeholder has them all, so
        // a missing request is reported as a failed comparison and not as a crash.
        if (all.empty()) return json::object({{"method", ""}, {"title", ""}, {"parent", ""}, {"options", json::object({})}});
        return *json::parse(all.back());
    }

    // Makes the backend report success, response 0, with these URIs. The answer stays in force for
    // later calls until another one is set.
    void choose(const std::vector<std::string>& uris) {
        json::Array list;
        for (const auto& u : uris) list.emplace_back(u);
        harness->answer(json::write_compact(json::object({{"response", 0}, {"uris", json::Value(list)}})));
    }

    // Binary mode keeps the content byte for byte. The file lives in the folder that TearDown
    // removes.
    fs::path file(const std::string& name, const std::string& content) {
        fs::path p = dir / "files" / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

// Gives the option as compact JSON. A string value therefore comes with its quotes, and the bare
// word absent can only mean that the option, or the whole options object, was not there.
std::string option(const json::Value& request, std::string_view key) {
    const json::Value* options = request.find("options");
    const json::Value* v = options ? options->find(key) : nullptr;
    return v ? json::write_compact(*v) : "absent";
}

TEST_F(PortalDialogs, EachCommandAsksWithItsTitleLabelFlagsAndFilters) {
    const std::string pdf = R"([["PDF",[[0,"*.pdf"],[1,"application/pdf"]]]])";
    // A fragment that starts and ends in the middle of a pair: each use supplies the opening "[0,"
    // and the closing bracket. In a filter pair, 0 marks a file name pattern and 1 a MIME type.
    const std::string pictures = R"("*.png"],[0,"*.jpg"],[0,"*.jpeg"],[0,"*.gif"],[0,"*.bmp"],[0,"*.webp"],[0,"*.tif"],[0,"*.tiff")";
    const std::string docs =
        R"([0,"*.doc"],[0,"*.docx"],[0,"*.odt"],[0,"*.rtf"],[0,"*.txt"],[0,"*.md"],[0,"*.csv"],[0,"*.xls"],[0,"*.xlsx"],[0,"*.ods"],[0,"*.ppt"],[0,"*.pptx"],[0,"*.odp"])";
    const std::string data = base64::encode(std::string_view("x"));
    // One row per command and argument set. An answer of null belongs to commands that yield one
    // item and [] to those that yield a list. An empty title in the second row is sent as it
    // stands, while a missing one gets the default.
    struct Case {
        std::string command, args, method, title, accept, multiple, directory, filters, answer, prefix;
    } cases[] = {
        {"choose_folder_dialog", "{}", "OpenFile", "Select Folder", "Select", "absent", "true", "absent", "null",
         "Folder dialog error: "},
        {"choose_folder_dialog", R"({"title":""})", "OpenFile", "", "Select", "absent", "true", "absent", "null",
         "Folder dialog error: "},
        {"open_pdf_dialog", "{}", "OpenFile", "Open PDF", "Open", "false", "absent",
         R"([["PDF and pictures",[[0,"*.pdf"],[1,"application/pdf"],[0,)" + pictures + R"(],[0,"*.heic"]]],)"
         R"(["PDF",[[0,"*.pdf"],[1,"application/pdf"]]],["Pictures",[[0,)" + pictures + R"(],[0,"*.heic"]]]])",
         "null", "File dialog error: "},
        {"open_pdfs_dialog", "{}", "OpenFile", "Select PDF Files", "Open", "true", "absent", pdf, "[]",
         "File dialog error: "},
        {"open_files_dialog", "{}", "OpenFile", "Select Files to Add", "Add", "true", "absent",
         R"([["All Supported Files",[[0,"*.pdf"],[0,)" + pictures + "]," + docs + R"(]],)"
         R"(["PDF Documents",[[0,"*.pdf"],[1,"application/pdf"]]],["Images",[[0,)" + pictures +
             R"(],[1,"image/*"]]],["Documents",[)" + docs + "]]]",
         "[]", "File dialog error: "},
        {"open_image_dialog", "{}", "OpenFile", "Select Image", "Open", "false", "absent",
         R"([["Image",[[0,"*.png"],[0,"*.jpg"],[0,"*.jpeg"],[0,"*.gif"],[0,"*.bmp"],[0,"*.webp"],[1,"image/*"]]]])",
         "null", "File dialog error: "},
        {"open_certificate_dialog", "{}", "OpenFile", "Select Certificate", "Open", "false", "absent",
         R"([["Certificate",[[0,"*.p12"],[0,"*.pfx"]]]])", "null", "Open dialog error: "},
        {"open_images_dialog", "{}", "OpenFile", "Select Images", "Add", "true", "absent",
         R"([["Images",[[0,)" + pictures + R"(],[1,"image/*"]]]])", "[]", "File dialog error: "},
        {"save_pdf_dialog", R"({"data":")" + data + R"("})", "SaveFile", "Save PDF", "Save", "absent", "absent", pdf,
         "null", "Save dialog error: "},
        {"save_file_dialog", R"({"filterName":"PNG","extensions":["png"],"data":")" + data + R"("})", "SaveFile",
         "Save File", "Save", "absent", "absent", R"([["PNG",[[0,"*.png"]]]])", "null", "Save dialog error: "},
        {"save_file_dialog", R"({"filterName":"Any","extensions":[],"data":")" + data + R"("})", "SaveFile",
         "Save File", "Save", "absent", "absent", "absent", "null", "Save dialog error: "},
    };
    // Set once before the loop, since the same answer serves each call.
    harness->answer(R"({"response": 1})");  // the user cancels every one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto r = call(c.command, c.args);
        EXPECT_EQ(r.text(), c.answer);
        // Searching backwards from position 0 can match just at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
        // A cancelled dialog writes exactly one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        // Takes the request out of the harness, so the next round again finds a single one.
        json::Value q = request();
        EXPECT_EQ(json::write_compact(*q.find("method")), "\"" + c.method + "\"");
        EXPECT_EQ(json::write_compact(*q.find("title")), json::quote(c.title));
        EXPECT_EQ(json::write_compact(*q.find("parent")), "\"x11:0xff\"");
        EXPECT_EQ(option(q, "accept_label"), json::quote(c.accept));
        EXPECT_EQ(option(q, "modal"), "true");
        EXPECT_EQ(option(q, "multiple"), c.multiple);
        EXPECT_EQ(option(q, "directory"), c.directory);
        EXPECT_EQ(option(q, "filters"), c.filters);
        // None of the rows passes a start folder or a proposed name, and no default is made up for
        // them.
        EXPECT_EQ(option(q, "current_folder"), "absent");
        EXPECT_EQ(option(q, "current_name"), "absent");
        for (const char* never : {"choices", "current_filter", "current_file"}) EXPECT_EQ(option(q, never), "absent");
    }
}

TEST_F(PortalDialogs, StartFolderAndProposedNameAreSentOnlyWhenUsable) {
    harness->answer(R"({"response": 1})");
    // This portal passes an opening dialog's start folder on only in newer versions, so
    // what we send is read off the bus itself.
    brevane::testing::BusMonitor monitor;
    // The monitor has to be listening before the first call, or that call's message would be
    // missed.
    ASSERT_TRUE(monitor.start(harness->address(), "org.freedesktop.portal.FileChooser"));
    // The folder and name columns hold pieces of the message as GVariant text, where b'...' is a
    // byte string. An empty column means that the key must not appear at all. An empty, null or
    // zero-containing folder is left out, whereas an empty proposed name is sent as '' and just a
    // null or missing one is dropped.
    struct Case {
        std::string command, args, folder, name;
    } cases[] = {
        {"open_pdf_dialog", R"({"currentFolder":"/srv/a b"})", "'current_folder': <b'/srv/a b'>", ""},
        {"open_pdf_dialog", R"({"currentFolder":""})", "", ""},
        {"open_pdf_dialog", R"({"currentFolder":null})", "", ""},
        {"choose_folder_dialog", R"({"currentFolder":"a\u0000b","title":null})", "", ""},
        {"save_pdf_dialog", R"({"defaultName":"report.pdf","data":"","currentFolder":"/x"})",
         "'current_folder': <b'/x'>", "'current_name': <'report.pdf'>"},
        {"save_pdf_dialog", R"({"defaultName":"","data":""})", "", "'current_name': <''>"},
        {"save_pdf_dialog", R"({"defaultName":null,"data":""})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto r = call(c.command, c.args);
        EXPECT_EQ(r.outcome->as_json(), "null");
        // The result is not needed, but taking it keeps the harness list at one request per round.
        request();
        auto seen = monitor.take();
        // The next line reads the first element, so an empty list has to end the test here.
        ASSERT_EQ(seen.size(), 1u);
        const std::string& body = seen[0].second;
        EXPECT_NE(body.find("'handle_token': <'brevane_"), std::string::npos) << body;
        // With nothing expected, looks for the bare key, so that a value of any form would fail;
        // otherwise looks for the key together with its value.
        auto has = [&](const std::string& part, std::string_view key) {
            if (part.empty()) EXPECT_EQ(body.find(key), std::string::npos) << body;
            else EXPECT_NE(body.find(part), std::string::npos) << body;
        };
        has(c.folder, "current_folder");
        has(c.name, "current_name");
    }
    // Without an X11 window the portal is told there is no parent.
    caller.parent_window = nullptr;
    call("open_pdf_dialog", "{}");
    // An unset function and one that returns an empty string, as below, both end as an empty
    // parent.
    EXPECT_EQ(json::write_compact(*request().find("parent")), "\"\"");
    caller.parent_window = [] { return std::string(); };
    call("open_pdf_dialog", "{}");
    EXPECT_EQ(json::write_compact(*request().find("parent")), "\"\"");
}

TEST_F(PortalDialogs, OpenAnswersTheChosenFilesAndLeavesOutWhatCannotBeRead) {
    // The length is passed because the content has a zero byte in the middle, where a plain
    // literal would be cut off after "%PDF".
    const fs::path spaced = file("a b.pdf", std::string("%PDF\0\xff", 6));
    const fs::path odd = file("r\xe9sum\xe9.pdf", "odd");  // not UTF-8
    // Just a path: the file is never created, so reading it fails.
    const fs::path missing = dir / "files" / "gone.pdf";

    choose({uri_of(spaced)});
    EXPECT_EQ(call("open_pdf_dialog", "{}").text(),
              R"({"path":")" + spaced.string() + R"(","name":"a b.pdf","data":[37,80,68,70,0,255]})");

    // The path keeps the name's bytes (each one that is not UTF-8 as U+10FF00 + the byte, which
    // the commands taking a path turn back); the name to show has replacement characters.
    choose({uri_of(odd)});
    // The byte 0xE9 appears as U+10FFE9 in the path and as U+FFFD in the name. The data is "odd"
    // as byte values 111, 100, 100.
    EXPECT_EQ(call("open_certificate_dialog", "{}").text(),
              R"({"path":")" + (dir / "files").string() + "/r\U0010FFE9sum\U0010FFE9.pdf\",\"name\":\"r\uFFFDsum\uFFFD.pdf\","
              R"("data":[111,100,100]})");

    // A single answer fails as a whole; nothing chosen, or no local file, is null.
    choose({uri_of(missing), uri_of(spaced)});
    // The first URI alone decides. The readable file behind the missing one is not used as a
    // substitute.
    EXPECT_EQ(call("open_image_dialog", "{}").text(), "rejected: Failed to read file: No such file or directory");
    choose({uri_of(dir / "files")});
    EXPECT_EQ(call("open_pdf_dialog", "{}").text(), "rejected: Failed to read file: Is a directory");
    // Covers an empty choice, another scheme, and a file URI with a foreign host. The last has a
    // local file behind it, which again is not picked up.
    for (auto uris : std::vector<std::vector<std::string>>{
             {}, {"https://example.org/a.pdf"}, {"file://elsewhere/tmp/a.pdf", uri_of(spaced)}}) {
        choose(uris);
        auto r = call("open_pdf_dialog", "{}");
        EXPECT_EQ(r.text(), "null");
        // Nothing is printed here, unlike a cancelled dialog, which leaves a line.
        EXPECT_EQ(r.err, "");
    }
    // The host name localhost counts as this machine, so the choice is not dropped like the
    // foreign host above.
    choose({"file://localhost" + spaced.string()});
    EXPECT_NE(call("open_pdf_dialog", "{}").text(), "null");

    // A list keeps the readable ones in the chosen order and names the rest.
    choose({uri_of(odd), "https://example.org/x.pdf", uri_of(missing), uri_of(spaced)});
    auto r = call("open_pdfs_dialog", "{}");
    auto list = json::parse(r.text());
    ASSERT_TRUE(list) << r.text();
    // Four were chosen and two remain. The web address goes without a word, while the missing file
    // is named on standard error.
    ASSERT_EQ(list->as_array().size(), 2u);
    EXPECT_EQ(list->as_array()[0].find("name")->as_string(), "r\uFFFDsum\uFFFD.pdf");
    EXPECT_EQ(list->as_array()[1].find("name")->as_string(), "a b.pdf");
    EXPECT_EQ(r.err, "Failed to read file " + missing.string() + ": No such file or directory\n");

    // Paths only: the same choice answers {path, name} without the bytes, and still names what cannot be read.
    choose({uri_of(odd), uri_of(missing), uri_of(dir / "files"), uri_of(spaced)});
    r = call("open_pdfs_dialog", R"({"pathsOnly":true})");
    list = json::parse(r.text());
    ASSERT_TRUE(list) << r.text();
    ASSERT_EQ(list->as_array().size(), 2u);
    EXPECT_EQ(list->as_array()[1].find("path")->as_string(), spaced.string());
    EXPECT_EQ(list->as_array()[1].find("name")->as_string(), "a b.pdf");
    // The key is left out altogether; it is not present with a null or empty value.
    EXPECT_EQ(list->as_array()[1].find("data"), nullptr);
    // The folder is turned down as "not a regular file" here, whereas a command that reads the
    // bytes reports "Is a directory".
    EXPECT_EQ(r.err, "Failed to read file " + missing.string() + ": No such file or directory\nFailed to read file " +
                         (dir / "files").string() + ": not a regular file\n");

    // The root has no last component: the fallback name stands in.
    choose({"file:///"});
    // The root is a folder, so a command that answers with files leaves it out, while the folder
    // command below accepts it.
    EXPECT_EQ(call("open_images_dialog", "{}").text(), "[]");
    choose({"file:///"});
    EXPECT_EQ(call("choose_folder_dialog", "{}").text(), "\"/\"");
    choose({uri_of(dir / "files"), uri_of(spaced)});
    // The folder command also uses the first URI and ignores the file after it.
    EXPECT_EQ(call("choose_folder_dialog", "{}").text(), json::quote((dir / "files").string()));
}

TEST_F(PortalDialogs, AddingFilesKeepsTheKindsItCanUse) {
    std::vector<std::string> uris;
    // Each file's content is its own name, because the kind is judged by the extension and not by
    // the bytes.
    for (const char* name : {"Scan.PDF", "notes.MD", "photo.heic", "letter.odt", "noext", "pic.JPG", ".pdf"})
        uris.push_back(uri_of(file(name, name)));

    choose(uris);
    auto r = call("open_files_dialog", "{}");
    auto list = json::parse(r.text());
    ASSERT_TRUE(list) << r.text();
    std::string kinds;
    for (const auto& f : list->as_array()) kinds += f.find("name")->as_string() + "=" + f.find("file_type")->as_string() + " ";
    // Extensions match in either case and the chosen order is kept. photo.heic is not taken,
    // although the open_pdf_dialog filters offer that format, and ".pdf" counts as a name without
    // an extension.
    EXPECT_EQ(kinds, "Scan.PDF=pdf notes.MD=document letter.odt=document pic.JPG=image ");
    const std::string files = (dir / "files").string();
    EXPECT_EQ(r.err, "Unsupported file type: " + files + "/photo.heic\nUnsupported file type: " + files +
                         "/noext\nUnsupported file type: " + files + "/.pdf\n");
    // Drops the first dialog's request, so that the request() further down sees just the second.
    request();

    // Inside a sandbox the office formats are neither offered nor taken, silently.
    ::setenv("FLATPAK_ID", "org.example.Test", 1);
    choose(uris);
    // The variable is consulted while the command runs: the same table row gave a different result
    // before it was set.
    r = call("open_files_dialog", "{}");
    list = json::parse(r.text());
    kinds.clear();
    for (const auto& f : list->as_array()) kinds += f.find("name")->as_string() + " ";
    EXPECT_EQ(kinds, "Scan.PDF notes.MD pic.JPG ");
    // photo.heic, noext and .pdf were each reported above; in the sandbox they are left out
    // without a line as well.
    EXPECT_EQ(r.err, "");
    const std::string filters = option(request(), "filters");
    // Of the thirteen document patterns five remain. docx and xlsx are among them, while odt, doc,
    // rtf and the presentation formats are gone.
    EXPECT_NE(filters.find(R"(["Documents",[[0,"*.docx"],[0,"*.xlsx"],[0,"*.csv"],[0,"*.txt"],[0,"*.md"]]])"),
              std::string::npos)
        << filters;
    EXPECT_EQ(filters.find("*.odt"), std::string::npos);
}

TEST_F(PortalDialogs, SavingWritesTheChosenPathWhole) {
    const std::string data = base64::encode(std::string_view("%PDF-new"));
    const fs::path out = dir / "files" / "out";  // taken as chosen: no extension added

    choose({uri_of(out)});
    EXPECT_EQ(call("save_pdf_dialog", R"({"data":")" + data + R"("})").text(), json::quote(out.string()));
    EXPECT_EQ(slurp(out), "%PDF-new");
    // Requests are not examined in this test's saves, so they are thrown away, here and again
    // before the check that no dialog opened.
    request();

    // A link to a file: the PDF save puts a new file in the link's place, the other save
    // writes through it. A dangling link stays and the file it names is created.
    const fs::path target = file("target.pdf", "old");
    // Both links name the same target, so the order of the two saves matters: the PDF save must
    // come first, while "old" in the target can still show that it was not written through.
    fs::create_symlink(target, dir / "files" / "link.pdf");
    fs::create_symlink(target, dir / "files" / "link.png");
    fs::create_symlink(dir / "files" / "made.pdf", dir / "files" / "dangling.pdf");
    choose({uri_of(dir / "files" / "link.pdf")});
    call("save_pdf_dialog", R"({"data":")" + data + R"("})");
    EXPECT_FALSE(fs::is_symlink(dir / "files" / "link.pdf"));
    EXPECT_EQ(slurp(dir / "files" / "link.pdf"), "%PDF-new");
    // The target is unchanged, which proves that the save replaced the link itself.
    EXPECT_EQ(slurp(target), "old");
    choose({uri_of(dir / "files" / "link.png")});
    call("save_file_dialog", R"({"filterName":"PNG","extensions":["png"],"data":")" + data + R"("})");
    EXPECT_TRUE(fs::is_symlink(dir / "files" / "link.png"));
    EXPECT_EQ(slurp(target), "%PDF-new");
    choose({uri_of(dir / "files" / "dangling.pdf")});
    call("save_pdf_dialog", R"({"data":")" + data + R"("})");
    // Here the link does not give way, since there was no file behind it: made.pdf appears where
    // it points.
    EXPECT_TRUE(fs::is_symlink(dir / "files" / "dangling.pdf"));
    EXPECT_EQ(slurp(dir / "files" / "made.pdf"), "%PDF-new");
    harness->take_requests();

    // Bad Base64 fails before any dialog.
    auto bad = call("save_file_dialog", R"({"filterName":"PNG","extensions":["png"],"data":"abc"})");
    // "abc" has three characters, while padded Base64 comes in groups of four. Just the start is
    // compared, because the decoder's own reason follows it.
    EXPECT_EQ(bad.text().rfind("rejected: Failed to decode data: ", 0), 0u) << bad.text();
    // The list was emptied right before the call, so any entry would come from this command.
    EXPECT_TRUE(harness->take_requests().empty());

    // A path that cannot be written fails with the system's reason; no local file is null.
    choose({uri_of(dir / "files" / "no" / "such" / "folder.pdf")});
    // Missing parent folders are not created for the chosen path.
    EXPECT_EQ(call("save_pdf_dialog", R"({"data":")" + data + R"("})").text(),
              "rejected: Failed to write file: No such file or directory");
    choose({"https://example.org/a.pdf"});
    EXPECT_EQ(call("save_pdf_dialog", R"({"data":")" + data + R"("})").text(), "null");
    // No temporary is left behind anywhere.
    for (const auto& e : fs::directory_iterator(dir / "files"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A portal that runs but has no FileChooser backend: the commands say so, naming what to
// install, instead of answering as if the person had cancelled.
TEST_F(PortalDialogs, APortalWithoutAFileChooserIsReported) {
    // Starts from the usual backend and changes what it offers to printing, so that the portal
    // runs but has nobody to pass a file dialog to.
    brevane::testing::PortalBackend other = brevane::testing::file_chooser_backend();
    other.interfaces = "org.freedesktop.impl.portal.Print";
    PortalHarness bare(other);
    const std::string why = bare.start(dir / "no-chooser");
    // Leaves before the bus address is changed, so there is nothing to put back.
    if (!why.empty()) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
    // All the calls are made while the address points at the second bus. The checks wait until the
    // shared address is restored, so a failing one cannot leave later tests on a stopped bus.
    const Reply replies[] = {call("open_pdf_dialog", "{}"), call("open_pdfs_dialog", "{}"),
                             call("save_pdf_dialog", R"({"data":""})")};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", harness->address().c_str(), 1);
    bare.stop();
    for (const auto& r : replies) {
        // The list command rejects too; it does not fall back to [] as it does when the dialog is
        // cancelled.
        EXPECT_EQ(r.text().rfind("rejected: No file chooser is available on this desktop.", 0), 0u) << r.text();
        EXPECT_NE(r.text().find("xdg-desktop-portal-gtk"), std::string::npos) << r.text();
        // The word before "dialog error" differs between opening and saving, so the search starts
        // at the part they share.
        EXPECT_NE(r.err.find("dialog error: No file chooser"), std::string::npos) << r.err;
    }
}

TEST_F(PortalDialogs, AFailedExchangeIsNoFailureOfTheCommand) {
    // Response 2 means that the dialog ended in some other way than by a choice or a cancel, and
    // the error rows make the backend's call itself fail. Both give the same null or [] as a
    // cancel, chosen by the command's kind.
    struct Case {
        std::string answer, command, result, prefix;
    } cases[] = {
        {R"({"response": 2})", "open_pdf_dialog", "null", "File dialog error: "},
        {R"({"response": 2})", "open_images_dialog", "[]", "File dialog error: "},
        {R"({"error": "org.freedesktop.DBus.Error.Failed"})", "open_certificate_dialog", "null", "Open dialog error: "},
        {R"({"error": "org.freedesktop.DBus.Error.Failed"})", "choose_folder_dialog", "null", "Folder dialog error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer + " " + c.command);
        harness->answer(c.answer);
        auto r = call(c.command, "{}");
        EXPECT_EQ(r.text(), c.result);
        EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
        // The extra one stands for the newline, so at least one character of reason must follow
        // the prefix.
        EXPECT_GT(r.err.size(), c.prefix.size() + 1) << "the fault is named";
    }

    // A bus without the portal behaves as a cancel, with the bus's fault on standard error.
    PrivateBus bare;
    // Lies outside "files", so it stays until the suite's folder is removed.
    fs::create_directories(dir / "bare");
    ASSERT_TRUE(bare.start(dir / "bare"));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.address().c_str(), 1);
    // Both calls come before the address is restored and the bus stopped, as they need the bus
    // that lacks the portal.
    auto r = call("open_pdfs_dialog", "{}");
    auto s = call("save_pdf_dialog", R"({"data":""})");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", harness->address().c_str(), 1);
    bare.stop();
    EXPECT_EQ(r.text(), "[]");
    EXPECT_NE(r.err.find("File dialog error: "), std::string::npos);
    // The message includes the name of the service that was not found. This case stays a cancel,
    // while a portal lacking a file chooser is a rejection.
    EXPECT_NE(r.err.find("org.freedesktop.portal.Desktop"), std::string::npos) << r.err;
    EXPECT_EQ(s.text(), "null");
    EXPECT_EQ(s.err.rfind("Save dialog error: ", 0), 0u);
}

TEST(PortalPieces, UrisParentsAndKinds) {
    // Escapes are decoded to bytes: %20 to a space, %C3%A9 to the two bytes of one accented
    // letter.
    EXPECT_EQ(portal::uri_to_path("file:///a/b%20c/%C3%A9.pdf"), "/a/b c/\xc3\xa9.pdf");
    EXPECT_EQ(portal::uri_to_path("file://localhost/x"), "/x");
    // The scheme matches in either case, and the path ends at the question mark.
    EXPECT_EQ(portal::uri_to_path("FILE:///x?q#f"), "/x");
    // A decoded byte need not be valid UTF-8. The literal is split so that the b is not read as
    // part of the hex escape.
    EXPECT_EQ(portal::uri_to_path("file:///a%FFb"), "/a\xff" "b");
    // An encoded zero byte is refused, since a system call would see the path end there. The
    // others have a foreign host, a wrong scheme, no leading slash in the path, or no scheme at
    // all.
    for (const char* bad : {"file://host/x", "https://localhost/x", "file:relative", "file:///a%00b", "", "/plain"})
        EXPECT_EQ(portal::uri_to_path(bad), std::nullopt) << bad;

    // The window number is sent in lower-case hex with "0x", whether or not it came with that
    // prefix. Another window system, or "x11:" without digits, gives an empty parent.
    struct P {
        const char* given;
        const char* sent;
    } parents[] = {{"x11:ff", "x11:0xff"}, {"x11:0x1A2b", "x11:0x1a2b"}, {"wayland:abc", ""}, {"", ""}, {"x11:", ""}};
    for (const auto& p : parents) {
        Caller c;
        // The lambda owns its copy of the text, so it does not depend on the table.
        c.parent_window = [g = std::string(p.given)] { return g; };
        EXPECT_EQ(portal::parent_identifier(c), p.sent) << p.given;
    }
    EXPECT_EQ(portal::parent_identifier(Caller{}), "");

    // The last extension decides, in either case, so "a.tar.PDF" is a PDF. Passing true selects
    // the shorter sandbox list, which lacks pptx, and a trailing dot leaves no extension to match.
    EXPECT_EQ(portal::classify("A.TIFF", false), "image");
    EXPECT_EQ(portal::classify("a.tar.PDF", true), "pdf");
    EXPECT_EQ(portal::classify("deck.pptx", true), std::nullopt);
    EXPECT_EQ(portal::classify("deck.pptx", false), "document");
    EXPECT_EQ(portal::classify("trailing.", false), std::nullopt);
}

}  // namespace
}  // namespace brevane::shell
