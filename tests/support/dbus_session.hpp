// Test harness pieces: child processes started and stopped by their own pid, a private
// session bus that activates nothing, and the real desktop portal with our FileChooser
// backend on it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts, watches and stops the processes behind the desktop portal tests. Child owns one process
// and the read end of its stdout, and PrivateBus and PortalHarness are built on it. The harness
// brings up the bus, then the backend, then the portal, because the later two get the bus address
// through their environment; it stops them in reverse. Test and backend exchange answers and
// recorded calls through files in the test's folder. BusMonitor stands apart: it needs just a bus
// address and collects calls on a connection of its own.
extern char** environ;

namespace brevane::testing {

namespace fs = std::filesystem;

// A child process with its stdout on a pipe and its stderr in a log file.
class Child {
public:
    Child() = default;
    // A copy would hold the same pid and descriptor, and both destructors would then signal and
    // close them.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Prepares the environment and argument arrays before fork(), so the new process makes only
    // plain system calls until execve; allocating there could deadlock if another thread held the
    // allocator's lock. True means the fork worked, not that the program ran: a failed execve
    // exits with 127, which read_line() sees as end of file. Call it on a Child that is not
    // running, since pid_ and out_ are overwritten.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const fs::path& log) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Laid over the inherited variables, so a name found in both takes its value from `env`
        // and still appears once.
        for (const auto& [k, v] : env) all[k] = v;
        std::vector<std::string> env_text;
        for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        // These pointers lead into the strings of env_text, so that vector must be complete before
        // the first is taken and must not change afterwards.
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps this pipe out of children started later. The copies made by dup2 do
        // not carry the flag, so the child keeps its stdout across execve.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed test
            ::dup2(fds[1], 1);
            // Without a log file the child simply goes on writing to the test's own stderr.
            if (log_fd >= 0) ::dup2(log_fd, 2);
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (log_fd >= 0) ::close(log_fd);
        // The parent has closed its write end, so reading here reaches end of file once nobody
        // holds the child's stdout any more.
        out_ = fds[0];
        return pid_ > 0;
    }

    // The first line the child prints, waiting at most `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            // Waits in slices of 100 ms so the deadline is checked again; a timeout and an
            // interrupted poll both just go round the loop.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            // One byte at a time, so nothing after the newline is consumed and another call starts
            // at the following line. At end of file an unfinished line is dropped.
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }

    // Ends the child: `sig` first, then SIGKILL should it linger.
    void stop(int sig = SIGTERM) {
        // True before start() and after an earlier stop(), so repeated calls do nothing. It also
        // keeps 0 and -1 away from kill(), where they mean a process group or every process that
        // may be signalled.
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        // 100 tries 20 ms apart give the child about two seconds to end by itself.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so it is forgotten at
                // once.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // SIGKILL cannot be caught or ignored, which is why the wait after it may block.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A session bus of our own with no service files: nothing is started behind our back.
class PrivateBus {
public:
    bool start(const fs::path& dir) {
        fs::create_directories(dir);
        const fs::path config = dir / "bus.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon reads it. The policy lets any connection own any name, as the backend and the
        // portal both must.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (dir / "bus").string()
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // With --nofork the daemon stays the very process Child started, so its pid remains the
        // one to stop. The address is printed on descriptor 1, the pipe that read_line() reads.
        if (!daemon_.start({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                           {}, dir / "dbus.log"))
            return false;
        auto line = daemon_.read_line();
        if (!line) return false;
        address_ = *line;
        return true;
    }
    const std::string& address() const { return address_; }
    void stop() { daemon_.stop(); }

    // Whether `name` gets an owner within `limit`.
    bool wait_for_name(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        GError* err = nullptr;
        // Connects by address instead of using GLib's shared session bus, which follows this
        // process's environment. The message bus flag makes GLib send the Hello that a bus demands
        // before other calls.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!c) {
            g_error_free(err);
            return false;
        }
        bool owned = false;
        auto end = std::chrono::steady_clock::now() + limit;
        while (!owned && std::chrono::steady_clock::now() < end) {
            // Asks again every 50 ms. A failed call returns null and counts as "not yet", so only
            // the deadline ends the wait without an owner.
            GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                gboolean b = FALSE;
                g_variant_get(r, "(b)", &b);
                owned = b;
                g_variant_unref(r);
            }
            if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        return owned;
    }

private:
    Child daemon_;
    std::string address_;
};

// Watches the method calls of one interface on a bus, as the bus delivers them.
class BusMonitor {
public:
    ~BusMonitor() { stop(); }
    bool start(const std::string& address, const std::string& interface) {
        GError* err = nullptr;
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!conn_) {
            g_error_free(err);
            return false;
        }
        // Added before BecomeMonitor, so no call delivered right after the switch is missed. The
        // filter keeps `this`, so the monitor must stay alive while the connection is open.
        g_dbus_connection_add_filter(conn_, on_message, this, nullptr);
        const std::string rule = "type='method_call',interface='" + interface + "'";
        const gchar* rules[] = {rule.c_str(), nullptr};
        GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        // On refusal conn_ stays set, and stop() or the destructor closes it.
        if (!r) {
            g_error_free(err);
            return false;
        }
        g_variant_unref(r);
        return true;
    }
    // Leaves seen_ alone, so take() still returns the recorded calls afterwards.
    void stop() {
        if (!conn_) return;
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        conn_ = nullptr;
    }
    // The calls seen so far as (member, body in GVariant's text form), and forgets them.
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    // Runs on GDBus's worker thread while the test calls take(), hence the mutex. A filter owns
    // the message it is given: it either returns it to pass it on, or releases it and returns
    // null.
    static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto* self = static_cast<BusMonitor*>(data);
        // Filters also see outgoing messages; `incoming` leaves out this connection's own calls. A
        // captured call must not be passed on, because GDBus would answer it with an error and the
        // bus disconnects a monitor that sends.
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            GVariant* body = g_dbus_message_get_body(message);
            // TRUE adds type annotations, so a string and an unsigned number print as ('x', uint32
            // 1). A call without a body is recorded as an empty text.
            gchar* text = body ? g_variant_print(body, TRUE) : g_strdup("");
            std::lock_guard lock(self->mutex_);
            self->seen_.emplace_back(g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "",
                                     text);
            g_free(text);
            g_object_unref(message);
            return nullptr;  // a monitor answers nothing
        }
        return message;
    }
    GDBusConnection* conn_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

// What a test backend of the portal serves: the portal file's interfaces, the script
// under tests/support, the files it reads answers from and writes calls to in the
// test's folder, and the answer it gives until told otherwise.
struct PortalBackend {
    std::string interfaces;
    std::string script;
    std::string answer_file;
    std::string requests_file;
    std::string first_answer;
};

inline PortalBackend file_chooser_backend() {
    return {"org.freedesktop.impl.portal.FileChooser", "portal_backend.py", "answer.json", "requests.jsonl",
            R"({"response": 1})"};
}

// The real xdg-desktop-portal on a private bus, one interface answered by a test backend
// (by default the FileChooser of tests/support/portal_backend.py).
class PortalHarness {
public:
    explicit PortalHarness(PortalBackend backend = file_chooser_backend()) : spec_(std::move(backend)) {}

    // Empty when everything runs; else why not.
    std::string start(const fs::path& dir) {
        dir_ = dir;
        if (!fs::exists("/usr/libexec/xdg-desktop-portal")) return "xdg-desktop-portal is not installed";
        if (!bus_.start(dir)) return "dbus-daemon did not start";
        fs::create_directories(dir / "portals");
        // UseIn matches the XDG_CURRENT_DESKTOP given to the portal below, which is how the portal
        // picks this backend.
        std::ofstream(dir / "portals" / "test.portal")
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=" << spec_.interfaces
            << "\nUseIn=test\n";
        // Written before the backend starts, so an answer is there for its first call.
        answer(spec_.first_answer);
        const fs::path script = fs::path(__FILE__).parent_path() / spec_.script;
        std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
        if (!backend_.start({"/usr/bin/python3", script.string(), dir.string()}, env, dir / "backend.log"))
            return "the test backend did not start";
        // An empty optional never equals a string, so a timeout or an early exit fails here too.
        if (backend_.read_line() != "ready") return "the test backend did not take its name";
        env["XDG_DESKTOP_PORTAL_DIR"] = (dir / "portals").string();
        env["XDG_CURRENT_DESKTOP"] = "test";
        if (!portal_.start({"/usr/libexec/xdg-desktop-portal", "-r"}, env, dir / "portal.log"))
            return "xdg-desktop-portal did not start";
        // Nothing reads the portal's stdout, so owning its name is the sign that it is up. After a
        // failure, whatever already runs stays up until stop() or destruction.
        if (!bus_.wait_for_name("org.freedesktop.portal.Desktop")) return "xdg-desktop-portal took no name";
        return "";
    }
    void stop_portal() { portal_.stop(); }
    void stop() {
        portal_.stop();
        backend_.stop();
        bus_.stop();
    }
    const std::string& address() const { return bus_.address(); }

    // What the backend answers the next calls.
    void answer(const std::string& json) const { std::ofstream(dir_ / spec_.answer_file) << json; }
    // The calls the backend got so far, one JSON text each, and forgets them.
    std::vector<std::string> take_requests() const {
        std::vector<std::string> out;
        // If no call was recorded the file may not exist: the loop then reads nothing, and
        // remove() does not treat a missing file as an error.
        std::ifstream in(dir_ / spec_.requests_file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        in.close();
        fs::remove(dir_ / spec_.requests_file);
        return out;
    }

protected:
    // Open to PrintPortalHarness, which changes `interfaces` before start() writes the portal
    // file.
    PortalBackend spec_;

private:
    fs::path dir_;
    // Members are destroyed in reverse order, so the portal and the backend end before the bus
    // even without a call to stop().
    PrivateBus bus_;
    Child backend_;
    Child portal_;
};

}  // namespace brevane::testing
