/*
 * Feeds PDF paths from launch arguments into a queue and takes them out again, either as bare
 * paths or with the file's bytes. Both drains pop one entry per call from the same first-in,
 * first-out queue, so the order of calls decides which path each call answers. A recorder standing
 * in for the page's event channel shows when the page is told to drain again. The fixture gives
 * each test its own folder and queue, but the second-launch test uses the process-wide queue and
 * has to empty it first.
 */
#include "src/shell/pending.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/base64.hpp"
#include "src/shell/args.hpp"
#include "src/shell/file_commands.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

// Joins the event name and its compact payload with a space, so a null payload reads
// "open-pending-files null" and one comparison covers both.
struct Recorder : Events {
    std::mutex mutex;
    std::vector<std::string> events;
    void emit(std::string_view event, const json::Value& payload) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string(event) + " " + json::write_compact(payload));
    }
};

TEST(PdfArguments, PicksPdfPathsAndJoinsRelativeOnes) {
    // The suffix must end the name, so "x.pdf.bak" is dropped. Joining adds a slash where the
    // folder has none and does not normalise: "../x.pdf" under "/w" stays "/w/../x.pdf". An empty
    // folder leaves a relative path relative.
    struct Case {
        std::vector<std::string> argv;
        std::string cwd;
        std::vector<std::string> expected;
    } cases[] = {
        {{"prog", "/tmp/A.PDF", "notes.txt", "b.pdf"}, "/w", {"/tmp/A.PDF", "/w/b.pdf"}},
        {{"prog", ".pdf", "x.pdf.bak", "x.pdfx"}, "/w", {"/w/.pdf"}},
        {{"prog", "../x.pdf"}, "/w", {"/w/../x.pdf"}},
        {{"prog", "a.pdf", "b.PDF"}, "/home/u", {"/home/u/a.pdf", "/home/u/b.PDF"}},
        {{"prog", "a.pdf"}, "/w/", {"/w/a.pdf"}},
        {{"prog", "rel/a.pdf"}, "", {"rel/a.pdf"}},
        // The program path is never a document, whatever its name.
        {{"/opt/x.pdf"}, "/w", {}},
        {{"prog", "--automation"}, "/w", {}},
        {{}, "/w", {}},
        // A byte that is not UTF-8 travels as U+10FF00 + the byte, which turns back
        // into it; Unicode case counts.
        {{"prog", "caf\xe9.pdf", "\xc3\x84RGER.P\xc3\x90" "F", "R\xc3\x89SUM\xc3\x89.PDF"},
         "/w",
         {"/w/caf\xf4\x8f\xbf\xa9.pdf", "/w/R\xc3\x89SUM\xc3\x89.PDF"}},
    };
    for (const auto& c : cases) {
        // Two of the cases have no argv[1], hence the guard in the label.
        EXPECT_EQ(pdf_arguments(c.argv, c.cwd), c.expected) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    }
}

struct Pending : ::testing::Test {
    fs::path dir;
    PendingFiles queue;
    Recorder recorder;
    AppState state;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/brevane_pending_XXXXXX";
        dir = ::mkdtemp(tmpl);
        state.events = &recorder;
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Pending, ANameThatIsNotUtf8IsReadAndWrittenUnderItsOwnBytes) {
    const fs::path file = dir / "r\xff.pdf";
    std::ofstream(file) << "old";
    // The byte 0xFF enters the queue as U+10FFFF, following the same rule as the argument cases
    // above.
    queue.queue(pdf_arguments({"brevane", "r\xff.pdf"}, dir.string()));
    auto opened = get_pending_file_data(queue, state);
    ASSERT_TRUE(opened);
    auto record = json::parse(opened->as_json());
    ASSERT_TRUE(record);
    // Shown with a replacement character; the path the page keeps names the same file.
    EXPECT_EQ(record->find("name")->as_string(), "r\uFFFD.pdf");
    EXPECT_EQ(record->find("data")->as_array().size(), 3u);
    // The path goes back exactly as the record gave it, passing through JSON quoting and argument
    // parsing as a page's call would.
    const std::string payload = "{\"path\":" + json::quote(record->find("path")->as_string()) + ",\"data\":\"" +
                                base64::encode(std::string_view("new")) + "\"}";
    auto args = Args::parse("write_pdf_file", payload);
    ASSERT_TRUE(args);
    auto path = args->get<Path>("path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->text, file.string());
    ASSERT_TRUE(write_pdf_file(path->text, base64::encode(std::string_view("new"))));
    std::vector<std::string> names;
    // A second name here would mean that the write had gone to the escaped spelling or had left a
    // temporary behind.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r\xff.pdf"});
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "new");
}

TEST_F(Pending, BothDrainsTakeTheOldestPath) {
    std::ofstream(dir / "a.pdf") << "A";
    // The two queue calls append, giving a.pdf, /b.pdf, /c.pdf, /c.pdf. The test creates just
    // a.pdf, because the path-only drain answers without the file existing.
    queue.queue({(dir / "a.pdf").string(), "/b.pdf"});
    queue.queue({"/c.pdf", "/c.pdf"});

    auto first = get_pending_file_data(queue, state);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->as_json(), "{\"path\":" + json::quote((dir / "a.pdf").string()) + ",\"name\":\"a.pdf\",\"data\":[65]}");
    EXPECT_EQ(get_pending_file(queue)->as_json(), "\"/b.pdf\"");
    // A path handed over twice is answered twice.
    EXPECT_EQ(get_pending_file(queue)->as_json(), "\"/c.pdf\"");
    EXPECT_EQ(get_pending_file(queue)->as_json(), "\"/c.pdf\"");
    EXPECT_EQ(get_pending_file(queue)->as_json(), "null");
    EXPECT_EQ(get_pending_file_data(queue, state)->as_json(), "null");
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Pending, AnUnreadableFileDoesNotStrandTheOnesBehindIt) {
    std::ofstream(dir / "good.pdf") << "%PDF";
    ::mkfifo((dir / "pipe.pdf").c_str(), 0600);
    queue.queue({(dir / "missing.pdf").string(), (dir / "pipe.pdf").string(), (dir / "good.pdf").string()});

    // Null for the missing file, and the page is told to drain again.
    EXPECT_EQ(get_pending_file_data(queue, state)->as_json(), "null");
    // The next line indexes the list, so a wrong count has to stop the test here.
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0], "open-pending-files null");
    // A FIFO is refused at once instead of waiting for a writer.
    EXPECT_EQ(get_pending_file_data(queue, state)->as_json(), "null");
    // The good file was still waiting behind the FIFO, so this failure raised an event too.
    EXPECT_EQ(recorder.events.size(), 2u);

    auto good = get_pending_file_data(queue, state);
    ASSERT_TRUE(good);
    EXPECT_NE(good->as_json().find("\"name\":\"good.pdf\",\"data\":[37,80,68,70]"), std::string::npos);

    // The last unreadable path: nothing waits behind it, so no event.
    queue.queue({(dir / "missing.pdf").string()});
    EXPECT_EQ(get_pending_file_data(queue, state)->as_json(), "null");
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(Pending, ASecondLaunchQueuesBringsTheWindowForwardAndTellsThePage) {
    int presented = 0;
    state.present_window = [&] { ++presented; };
    // Other code in this process may have left paths in the shared queue, and they would come out
    // before x.pdf.
    while (pending_files().take()) {
    }
    second_launch(state, {"/usr/bin/brevane", "x.pdf", "readme.txt"}, "/docs");
    second_launch(state, {"/usr/bin/brevane"}, "/docs");
    EXPECT_EQ(presented, 2);
    // The second launch carried no PDF, yet it raises the window and sends the event all the same.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"open-pending-files null", "open-pending-files null"}));
    EXPECT_EQ(pending_files().take(), "/docs/x.pdf");
    EXPECT_FALSE(pending_files().take());

    // Without a window or a page yet the files still wait.
    AppState bare;
    // The path is absolute, so the empty working folder plays no part.
    second_launch(bare, {"p", "/y.pdf"}, "");
    EXPECT_EQ(pending_files().take(), "/y.pdf");
}

}  // namespace
}  // namespace brevane::shell
