/*
 * Tests the way from a named call to its command and back to one reply. The dispatcher looks the
 * name up in a table, runs the command on the caller's thread or on the pool according to its
 * kind, and hands the outcome to the function stored in the call. Replies catches that outcome and
 * lets the test thread wait for it, so it must outlive the call. Later tests build their own table
 * and a pool of one thread to control which task runs when.
 */
#include "src/shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/uuid.hpp"
#include "src/shell/commands.hpp"
#include "tests/support/seccomp.hpp"

namespace brevane::shell {
namespace {

// Collects the one reply of a call, from whichever thread gives it.
struct Replies {
    // Guards got and thread, which a pool thread may write while the test waits.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> got;
    std::thread::id thread;

    std::function<void(Outcome)> sink() {
        return [this](Outcome o) {
            std::lock_guard lock(m);
            got.push_back(std::move(o));
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    // Waits up to 10 seconds, then expects exactly one reply. If there is none it gives a
    // rejection instead of reading an empty vector.
    Outcome wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); });
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? reject("no reply") : got.front();
    }
};

// The real commands plus probes that throw or take arguments in a known way. probe_panic names no
// failure policy and so shows the default one.
std::vector<Command> test_table() {
    auto table = command_table();
    table.push_back({"probe_task", Kind::Task, no_args([](const Context&) { return answer("task"); })});
    // The return type is spelled out because a body that just throws would deduce void.
    table.push_back({"probe_panic", Kind::Blocking, no_args([](const Context&) -> Outcome {
                         throw std::runtime_error("boom");
                     })});
    table.push_back({"probe_probe", Kind::Blocking,
                     no_args([](const Context&) -> Outcome { throw std::runtime_error("no program"); }),
                     JoinFailure::False});
    table.push_back({"probe_repair", Kind::Blocking,
                     no_args([](const Context&) -> Outcome { throw std::runtime_error("bad"); }),
                     JoinFailure::RepairTaskFailed});
    table.push_back({"probe_two", Kind::Sync,
                     with_args<std::string, bool>({"first", "second"},
                                                  [](const Context&, std::string a, bool b) {
                                                      return answer(json::object({{"a", a}, {"b", b}}));
                                                  })});
    return table;
}

// The order of the members matters: dispatcher is built from state and pool, and is destroyed
// before them.
struct DispatcherTest : ::testing::Test {
    AppState state;
    Pool pool{4};
    Dispatcher dispatcher{test_table(), state, pool};

    // Runs one call to its end. An unhandled call returns early, because no reply will come and
    // wait would sit out its 10 seconds. A payload of nullopt stands for a bytes payload.
    Outcome call(std::string name, std::optional<std::string> payload, bool expect_handled = true) {
        Replies replies;
        Call c{std::move(name), std::move(payload), {}, replies.sink()};
        bool handled = dispatcher.invoke(std::move(c));
        EXPECT_EQ(handled, expect_handled);
        if (!handled) return reject("unhandled");
        return replies.wait();
    }
};

// A different case, a space at either end, a mere beginning and the empty name all miss. invoke
// then returns false and leaves the reply function uncalled.
TEST_F(DispatcherTest, MatchesWholeNamesOnly) {
    for (std::string name : {"Get_app_version", "get_app_version ", " get_app_version", "get_app", ""}) {
        Replies r;
        EXPECT_FALSE(dispatcher.invoke(Call{name, "{}", {}, r.sink()})) << name;
        EXPECT_TRUE(r.got.empty());
    }
    auto v = call("get_app_version", "{}");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->json, "\"2.5.0\"");
}

TEST_F(DispatcherTest, SyncRunsOnTheCallersThreadAndTasksDoNot) {
    Replies sync;
    ASSERT_TRUE(dispatcher.invoke(Call{"get_app_version", "{}", {}, sync.sink()}));
    ASSERT_EQ(sync.got.size(), 1u);  // answered before invoke returned
    EXPECT_EQ(sync.thread, std::this_thread::get_id());

    Replies task;
    ASSERT_TRUE(dispatcher.invoke(Call{"probe_task", "{}", {}, task.sink()}));
    // wait comes before thread is read: it takes the lock under which the pool thread wrote it.
    ASSERT_TRUE(task.wait());
    EXPECT_NE(task.thread, std::this_thread::get_id());
}

// A throw does not escape the dispatcher; the command's policy turns it into a reply: an error
// text by default, a successful false for probe_probe, another prefix for probe_repair.
TEST_F(DispatcherTest, FailedWorkAnswersByItsPolicy) {
    auto failed = call("probe_panic", "{}");
    ASSERT_FALSE(failed);
    const std::string text = failed.error().as_string();
    // rfind with position 0 tests for a prefix. What stands between it and the word "panicked" is
    // left open.
    EXPECT_EQ(text.rfind("Task failed: task ", 0), 0u) << text;
    EXPECT_NE(text.find("panicked with message \"boom\""), std::string::npos) << text;

    auto probe = call("probe_probe", "{}");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->json, "false");

    auto repair = call("probe_repair", "{}");
    ASSERT_FALSE(repair);
    EXPECT_EQ(repair.error().as_string().rfind("Repair task failed: task ", 0), 0u);
}

// In the first call both arguments are faulty and the payload gives second first, yet the text is
// about first: the order of the keys given to with_args decides.
TEST_F(DispatcherTest, FirstFaultyArgumentInListOrderWins) {
    auto both = call("probe_two", R"({"second":"x","first":1})");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().as_string(),
              "invalid args `first` for command `probe_two`: invalid type: integer `1`, expected a string");
    auto second = call("probe_two", R"({"first":"x"})");
    EXPECT_EQ(second.error().as_string(),
              "invalid args `second` for command `probe_two`: command probe_two missing required key second");
    auto ok = call("probe_two", R"({"first":"x","second":true,"third":[]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->json, R"({"a":"x","b":true})");
}

TEST_F(DispatcherTest, MalformedPayloadIsRefusedWithAText) {
    auto bad = call("read_pdf_file", "{\"path\":");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().as_string().find("read_pdf_file"), std::string::npos);
    // A command without arguments does not care about a bytes payload.
    EXPECT_TRUE(call("get_app_version", std::nullopt));
}

TEST_F(DispatcherTest, PathsWithANulAreRefusedByEveryCommandThatTakesOne) {
    // The system would end the path at the NUL: "out.pdf\0.txt" wrote out.pdf and answered success.
    // (A dialog's start folder is only a hint: one with a NUL is not sent, and the dialog opens.)
    char tmpl[] = "/tmp/brevane_nul_XXXXXX";
    // mkdtemp writes the real name into its argument, so tmpl has to be a writable array.
    const std::string dir = ::mkdtemp(tmpl);
    const std::string nul = dir + "/out.pdf\\u0000.txt";
    struct Case {
        const char* command;
        std::string payload;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"write_pdf_file", R"({"path":")" + nul + R"(","data":"JVBERg=="})", "path"},
        {"read_pdf_file", R"({"path":")" + nul + R"("})", "path"},
        {"read_file_bytes", R"({"path":")" + nul + R"("})", "path"},
        {"list_pdfs_in_folder", R"({"path":")" + dir + R"(\u0000x"})", "path"},
        {"write_batch_output", R"({"folder":")" + dir + R"(","filename":"out.pdf\u0000.txt","data":[1]})", "filename"},
        {"write_batch_output", R"({"folder":")" + dir + R"(\u0000/x","filename":"out.pdf","data":[1]})", "folder"},
        {"share_set_library", R"({"folder":")" + dir + R"(\u0000x"})", "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto o = call(c.command, c.payload);
        ASSERT_FALSE(o.has_value());
        EXPECT_EQ(o.error().as_string(), std::string("invalid args `") + c.key + "` for command `" + c.command +
                                             "`: a path cannot contain the NUL character (U+0000)");
    }
    // A path cut at the NUL would have left out.pdf in this folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Answers, BytesAreWrittenAsNumbers) {
    // The values sit where the number of digits changes: 9 and 10, 99 and 100.
    std::vector<std::uint8_t> bytes{0, 9, 10, 99, 100, 255};
    EXPECT_EQ(bytes_json(bytes), "[0,9,10,99,100,255]");
    EXPECT_EQ(bytes_json({}), "[]");
    // ShareInternal and EmptyList have no probe command in this table, so the reply function is
    // called directly.
    auto share = join_failure_reply(JoinFailure::ShareInternal, "x");
    ASSERT_FALSE(share);
    // The sharing failure: the join failure's own text and no parameters.
    EXPECT_EQ(json::write_compact(share.error()),
              R"({"key":"share.err.internal","message":"x","params":{}})");
    EXPECT_EQ(join_failure_reply(JoinFailure::EmptyList, "x")->json, "[]");
}


TEST(DispatcherLifetime, TasksInFlightOutliveTheDispatcherAndTheState) {
    Pool pool{1};  // one thread: the second task waits in the queue
    std::mutex m;
    std::condition_variable cv;
    bool started = false, go = false;
    // Declared outside the block, like the mutex and the flags, because both tasks use them after
    // the block has ended.
    Replies running, queued;
    {
        auto state = std::make_shared<AppState>();
        state->automation = true;
        std::vector<Command> table;
        // The command name and the state are read after the wait, when the block may be gone. go
        // stays true once set, so the queued task passes straight through.
        table.push_back({"slow_task", Kind::Task, no_args([&](const Context& c) {
                             {
                                 std::unique_lock lock(m);
                                 started = true;
                                 cv.notify_all();
                                 cv.wait(lock, [&] { return go; });
                             }
                             return answer(json::object(
                                 {{"command", std::string(c.command)}, {"automation", c.state.automation}}));
                         })});
        Dispatcher dispatcher(std::move(table), state, pool);
        ASSERT_TRUE(dispatcher.invoke(Call{"slow_task", "{}", {}, running.sink()}));
        ASSERT_TRUE(dispatcher.invoke(Call{"slow_task", "{}", {}, queued.sink()}));
        // Waiting for started makes sure that the first task is running, not still queued, when
        // the block ends; the second is then stuck behind it.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
        // The application ends here: its state and dispatcher go while both tasks remain.
    }
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    for (Replies* r : {&running, &queued}) {
        auto o = r->wait();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->json, R"({"command":"slow_task","automation":true})");
    }
}


// What a command keeps till it has answered goes only after the reply, on every kind of command
// and on a failing one too; kept outside a command, it goes at once.
TEST(DispatcherKeptTillAnswered, LetGoAfterTheReplyIsSent) {
    struct Order {
        std::mutex m;
        std::vector<std::string> seen;
        void add(std::string what) {
            std::lock_guard lock(m);
            seen.push_back(std::move(what));
        }
    };
    // Logs its own destruction. It cannot be copied, so each object does so once.
    struct Keeper {
        explicit Keeper(std::shared_ptr<Order> o) : order(std::move(o)) {}
        Keeper(const Keeper&) = delete;
        ~Keeper() { order->add("let go"); }
        std::shared_ptr<Order> order;
    };
    for (Kind kind : {Kind::Sync, Kind::Blocking}) {
        for (bool fails : {false, true}) {
            auto order = std::make_shared<Order>();
            std::vector<Command> table;
            // The object is handed over before the throw, so the failing case has something to let
            // go too.
            table.push_back({"keeping", kind, no_args([order, fails](const Context&) -> Outcome {
                                 keep_until_answered(std::make_shared<Keeper>(order));
                                 if (fails) throw std::runtime_error("boom");
                                 return answer("done");
                             })});
            // With one thread the blocking calls run in turn; once the second has answered, the
            // first is completely done.
            Pool pool{1};
            Dispatcher dispatcher(std::move(table), std::make_shared<AppState>(), pool);
            std::promise<void> finished;
            ASSERT_TRUE(dispatcher.invoke(Call{"keeping", "{}", {}, [order](Outcome) { order->add("answered"); }}));
            // A second call on the same thread runs only once the first has let go.
            ASSERT_TRUE(dispatcher.invoke(Call{"keeping", "{}", {}, [&finished](Outcome) { finished.set_value(); }}));
            ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
            std::lock_guard lock(order->m);
            // At least two entries, not exactly two: the second call keeps an object as well, and
            // its "let go" may already be in the log.
            ASSERT_GE(order->seen.size(), 2u);
            EXPECT_EQ(order->seen[0], "answered") << (kind == Kind::Sync ? "sync" : "blocking") << (fails ? ", failing" : "");
            EXPECT_EQ(order->seen[1], "let go");
        }
    }
    auto order = std::make_shared<Order>();
    keep_until_answered(std::make_shared<Keeper>(order));
    EXPECT_EQ(order->seen, std::vector<std::string>{"let go"});
}

TEST(DispatcherRandomSource, AFailingSourceFailsOnlyTheTask) {
    AppState state;
    Pool pool{1};
    std::vector<Command> table;
    // Kind::Sync matters: the command runs before invoke returns, while getrandom is still
    // refused.
    table.push_back({"needs_random", Kind::Sync, no_args([](const Context&) { return answer(uuid::v4()); })});
    Dispatcher dispatcher(std::move(table), state, pool);
    Replies replies;
    brevane::testing::with_refused_calls({{__NR_getrandom, ENOSYS}}, [&] {
        ASSERT_TRUE(dispatcher.invoke(Call{"needs_random", "{}", {}, replies.sink()}));
    });
    auto o = replies.wait();
    ASSERT_FALSE(o);
    // "Function not implemented" is the system's text for ENOSYS, the error the refused call was
    // told to give.
    EXPECT_NE(o.error().as_string().find("the system's random source failed: Function not implemented"),
              std::string::npos)
        << json::write_compact(o.error());
    // The process carries on, and the next call gets its bytes.
    Replies again;
    ASSERT_TRUE(dispatcher.invoke(Call{"needs_random", "{}", {}, again.sink()}));
    auto next = again.wait();
    ASSERT_TRUE(next);
    // 36 characters of a UUID and the two quotes around it as JSON.
    EXPECT_EQ(next->json.size(), 38u);
}

}  // namespace
}  // namespace brevane::shell
