// Two processes of the sharing layer (the sharing driver: real command table, real
// controller, no window) on loopback: one hosts, the other pairs, signs in and works on
// the library; each hears the other's changes; the host's death is one share-lost.
#include <fcntl.h>

#include <map>

#include "tests/sharing/support.hpp"

extern char** environ;

namespace brevane::sharing::testing {
namespace {

// Runs the driver as a child process and talks to it in lines over two pipes. call writes a
// numbered request; a reader thread sorts what comes back into replies_ and events_, and the
// waiting methods sleep on cv_ until what they look for is there. Make calls from one thread,
// since next_ and to_ are not guarded.
class DriverProcess {
public:
    DriverProcess(const std::filesystem::path& folder, std::uint16_t port) {
        int in[2], out[2];
        // O_CLOEXEC keeps these descriptors out of drivers started later. Otherwise the second
        // driver would hold a copy of the first one's input pipe, and close_input would not give
        // the first its end of file.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string port_text = std::to_string(port);
        std::vector<std::string> args{SHARING_DRIVER, folder.string(), "--port", port_text, "--no-advertise",
                                      "--tick-ms", "200"};
        // argv points into the strings of args, so args must stay unchanged until posix_spawn has
        // returned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, SHARING_DRIVER, &fa, nullptr, argv.data(), environ), 0);
        // Next the parent gives up the child's two ends. If it kept out[1], read_lines would get
        // no end of file when the child dies, and the join in the destructor would hang.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        reader_ = std::thread([this] { read_lines(); });
    }
    // Closing the input comes first, as the cue to end; the child then has 100 polls of 50 ms,
    // about 5 seconds, before SIGKILL. The join must follow the child's end, because that is what
    // ends the reader's last read.
    ~DriverProcess() {
        close_input();
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        ::close(from_);
    }

    // Sends a request and blocks until its reply is in, for at most 60 seconds. A first call goes
    // out as "1 share_start {}", and "reply 1 ok {...}" gives {true, the parsed value}. The flag
    // is false for a refusal and for a missing reply.
    std::pair<bool, json::Value> call(const std::string& name, const json::Value& args = json::object({})) {
        const int id = ++next_;
        const std::string line = std::to_string(id) + " " + name + " " + json::write_compact(args) + "\n";
        EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::unique_lock lock(mutex_);
        // A reply that came before this wait is already in replies_, so the predicate holds at
        // once.
        cv_.wait_for(lock, 60s, [&] { return replies_.count(id) > 0; });
        if (!replies_.count(id)) return {false, json::Value("no reply")};
        return replies_[id];
    }
    // A refusal is recorded as a test failure, but the test runs on and gets the value all the
    // same.
    json::Value ok(const std::string& name, const json::Value& args = json::object({})) {
        auto [good, v] = call(name, args);
        EXPECT_TRUE(good) << name << ": " << json::write_compact(v);
        return v;
    }
    // The first event of that name after `from`; for share-news, one announcing at least `least`.
    std::optional<json::Value> wait_event(const std::string& name, std::size_t from, std::chrono::milliseconds limit,
                                          std::uint64_t least = 0) {
        std::unique_lock lock(mutex_);
        std::optional<json::Value> found;
        // Every wakeup scans again from the mark, so events that came in before the wait count
        // too. With least 7, a share-news of 6 is passed over and one of 7 or 8 ends the wait.
        cv_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (events_[i].name == name &&
                    (least == 0 || (events_[i].payload.is_integer() && events_[i].payload.as_unsigned() >= least))) {
                    found = events_[i].payload;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t events_heard() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.name == name;
        return n;
    }
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The child is already reaped here; -1 makes the destructor skip its wait and kill.
        pid_ = -1;
    }
    // Can be called twice: -1 marks the pipe as closed.
    void close_input() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }

private:
    // One read can bring half a line or several, so buffer keeps the rest: a full line followed by
    // "eve" hands on the line and leaves "eve" for the next chunk. End of file or an error ends
    // the thread.
    void read_lines() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
                take(buffer.substr(0, nl));
                buffer.erase(0, nl + 1);
            }
        }
    }
    // Splits at the first spaces only, as the JSON after them may hold spaces itself. In "event
    // share-news 7" the name starts at 6 and ends before the space at 16. In "reply 3 ok {}" the
    // spaces at 7 and 10 give id 3, "ok" and an empty object. JSON that does not parse becomes a
    // default value; other lines are dropped.
    void take(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (line.starts_with("event ")) {
            const auto sp = line.find(' ', 6);
            events_.push_back(Heard{line.substr(6, sp - 6), json::parse(line.substr(sp + 1)).value_or(json::Value())});
        } else if (line.starts_with("reply ")) {
            const auto s1 = line.find(' ', 6);
            const auto s2 = line.find(' ', s1 + 1);
            const int id = std::stoi(line.substr(6, s1 - 6));
            replies_[id] = {line.substr(s1 + 1, s2 - s1 - 1) == "ok",
                            json::parse(line.substr(s2 + 1)).value_or(json::Value())};
        }
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_ = 0;
    std::thread reader_;
    // Guards replies_ and events_, which the reader thread fills while the test thread searches
    // them.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, std::pair<bool, json::Value>> replies_;
    // Entries are added and not removed, so an index taken as a mark stays valid.
    std::vector<Heard> events_;
};

// The item's id goes beside the value and inside it, and also makes the session name: m1 gives
// s-m1.
json::Value put_markup(const std::string& id, const std::string& item, std::uint64_t base, const std::string& text) {
    return command("put_markup", json::object({{"id", id},
                                               {"item", item},
                                               {"base_version", base},
                                               {"value", json::object({{"id", item}, {"text", text}})},
                                               {"session", "s-" + item}}));
}

TEST(TwoDesktops, HostPairSignInWorkAndFollowEachOther) {
    auto host_dir = files::TempDir::create("host").value();
    auto desk_dir = files::TempDir::create("desk").value();
    auto library = files::TempDir::create("library").value();
    const std::uint16_t port = free_port();
    DriverProcess host(host_dir.path(), port);
    DriverProcess desk(desk_dir.path(), free_port());

    host.ok("share_set_library", json::object({{"folder", library.path().string()}}));
    host.ok("share_add_person",
            json::object({{"login", "ann"}, {"displayName", "Ann"}, {"role", "editor"}, {"password", "password1"}}));
    const auto started = host.ok("share_start");
    const std::string fingerprint = started.find("hosting")->find("fingerprint")->as_string();
    const auto opened = host.ok("share_begin_pairing");
    const std::string code = opened.find("hosting")->find("pairing")->find("code")->as_string();

    const std::string address = "127.0.0.1:" + std::to_string(port);
    const auto known = desk.ok("share_pair_address", json::object({{"address", address}, {"code", code}}));
    EXPECT_EQ(known.find("fingerprint")->as_string(), fingerprint);
    const auto session = desk.ok("share_connect",
                                 json::object({{"fingerprint", fingerprint}, {"login", "ann"}, {"password", "password1"}}));
    EXPECT_EQ(session.find("signed_in_as")->as_string(), "Ann");

    // The library through the host: add, list, save, check out and in, markup.
    const std::string pdf = small_pdf_base64();
    const auto added = desk.ok("share_execute", command("add_document", json::object({{"name", "offer.pdf"}, {"bytes", pdf}})));
    ASSERT_EQ(added.find("response")->as_string(), "saved") << json::write_compact(added);
    const std::string id = added.find("args")->find("id")->as_string();
    const auto listed = desk.ok("share_execute", command("list_documents"));
    ASSERT_EQ(listed.find("args")->as_array().size(), 1u);
    EXPECT_EQ(listed.find("args")->as_array()[0].find("name")->as_string(), "offer.pdf");
    // The version climbs with each stored content: 1 after the add, 2 after this save on base 1, 3
    // after the check-in. The check-out leaves it alone, so the check-in still names base 2.
    const auto saved = desk.ok("share_execute",
                               command("save_document", json::object({{"id", id}, {"base_version", 1}, {"bytes", pdf}})));
    EXPECT_EQ(saved.find("args")->find("version")->as_unsigned(), 2u);
    desk.ok("share_execute", command("check_out", json::object({{"id", id}, {"base_version", 2}, {"session", "s1"}})));
    const auto checked_in = desk.ok(
        "share_execute",
        command("check_in", json::object({{"id", id}, {"base_version", 2}, {"bytes", pdf}, {"markup", json::Array{}},
                                          {"session", "s1"}})));
    EXPECT_EQ(checked_in.find("args")->find("version")->as_unsigned(), 3u);
    // The host's own window sees the same library.
    EXPECT_EQ(host.ok("share_execute", command("list_documents")).find("args")->as_array()[0].find("version")->as_unsigned(), 3u);

    // The host's newest change number, as its own window would catch up to it.
    auto host_high = [&] {
        return host.ok("share_execute", command("catch_up", json::object({{"seen", 0}})))
            .find("args")
            ->find("high")
            ->as_unsigned();
    };
    // The desk's change reaches the host's window (the host watch)...
    std::size_t mark = host.events_heard();
    // The mark was taken before the change, so news that arrives before the wait begins is still
    // found.
    desk.ok("share_execute", put_markup(id, "m1", 0, "from the desk"));
    // host_high is asked after the markup is stored and before the wait starts, so news of an
    // older change does not satisfy it.
    ASSERT_TRUE(host.wait_event("share-news", mark, 5000ms, host_high()));
    // ...and the host's change reaches the desk (its news pump).
    mark = desk.events_heard();
    host.ok("share_execute", put_markup(id, "m2", 0, "from the host"));
    ASSERT_TRUE(desk.wait_event("share-news", mark, 5000ms, host_high()));
    const auto markup = desk.ok("share_execute", command("markup", json::object({{"id", id}, {"since", 0}})));
    EXPECT_EQ(markup.find("args")->find("items")->as_array().size(), 2u) << json::write_compact(markup);

    // Leaving gives no share-lost.
    desk.ok("share_disconnect");
    // A count of zero means something only after a pause in which a wrong event could have
    // arrived.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(desk.count("share-lost"), 0u);

    // The host dies: exactly one share-lost.
    desk.ok("share_connect", json::object({{"fingerprint", fingerprint}, {"login", "ann"}, {"password", "password1"}}));
    host.kill_hard();
    // Searching from 0 works here, since the count above was still zero.
    ASSERT_TRUE(desk.wait_event("share-lost", 0, 5000ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(desk.count("share-lost"), 1u);
    EXPECT_TRUE(desk.ok("share_status").find("session")->is_null());
}

}  // namespace
}  // namespace brevane::sharing::testing
