#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>

#include "base/files.hpp"

extern char** environ;

namespace brevane::process {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Keeps our descriptors above 2, so that placing the child's 0, 1 and 2 never overwrites one of
// them (the parent may run with a standard stream closed).
bool lift(Fd& fd) {
    if (fd.get() > 2) return true;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    return lift(read_end) && lift(write_end);
}

std::string_view key_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const Options& o) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view key = key_of(entry);
        bool drop = false;
        for (const auto& name : o.unset_env) drop = drop || key == name;
        for (const auto& [name, value] : o.set_env) drop = drop || key == name;
        if (!drop) env.emplace_back(entry);
    }
    for (std::size_t i = 0; i < o.set_env.size(); ++i) {
        // A name given twice: the later value stands.
        bool later = false;
        for (std::size_t j = i + 1; j < o.set_env.size(); ++j) later = later || o.set_env[j].first == o.set_env[i].first;
        if (!later) env.push_back(o.set_env[i].first + "=" + o.set_env[i].second);
    }
    return env;
}

// The files execvp would try, found on the child's own PATH.
std::vector<std::string> exec_candidates(const std::string& program, const std::vector<std::string>& env) {
    if (program.find('/') != std::string::npos) return {program};
    std::string path = "/bin:/usr/bin";  // execvp's choice when PATH is unset
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        out.push_back(dir.empty() ? program : dir + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

void close_others(int keep, long max_fd) {
    // keep is the close-on-exec report pipe; exec closes it.
    bool done = true;
    if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep - 1), 0) != 0) done = false;
    if (done && ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) != 0) done = false;
    if (!done) {
        for (long fd = 3; fd < max_fd; ++fd) {
            if (fd != keep) ::close(static_cast<int>(fd));
        }
    }
}

// Leaders of the process groups of programs still running.
std::mutex running_mutex;
std::set<pid_t> running;
std::once_flag at_exit_once;
std::atomic<long long> deadline_cap_ms{-1};

void forget(pid_t pid) {
    std::lock_guard lock(running_mutex);
    running.erase(pid);
}

// The leader is not reaped yet, so its group cannot have been reused.
void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

std::string program_name(const std::string& argv0) {
    const std::size_t slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

// Waits for the child to end for at most `left`, through a pidfd so
// that a child that closed its output but runs on cannot hold the caller past its deadline.
// False when the time ran out.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds left) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // no pidfd: the plain wait below is all there is
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1LL << 30)));
    } while (n < 0 && errno == EINTR);
    ::close(pidfd);
    return n != 0;
}

// The status, or the errno when the child cannot be waited for (SIGCHLD ignored reaps it unseen).
std::expected<int, int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

}  // namespace

std::string took_too_long(std::string_view program, std::chrono::milliseconds deadline) {
    const long long ms = deadline.count();
    const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                              : std::to_string(ms) + " ms";
    return std::string(program) + " took too long and was stopped after " + amount;
}

bool is_took_too_long(std::string_view error) {
    return error.find(" took too long and was stopped after ") != std::string_view::npos;
}

std::chrono::milliseconds scaled_deadline(std::size_t input_bytes, std::chrono::milliseconds base,
                                          std::chrono::milliseconds per_mib, std::chrono::milliseconds ceiling) {
    const double mib = static_cast<double>(input_bytes) / (1024.0 * 1024.0);
    const double total = static_cast<double>(base.count()) + mib * static_cast<double>(per_mib.count());
    if (total >= static_cast<double>(ceiling.count())) return ceiling;
    return std::chrono::milliseconds(static_cast<long long>(total));
}

void stop_all() {
    std::lock_guard lock(running_mutex);
    for (pid_t pid : running) kill_group(pid);
}

void set_deadline_cap_for_testing(std::optional<std::chrono::milliseconds> cap) {
    deadline_cap_ms = cap ? cap->count() : -1;
}

std::expected<Outcome, std::string> run(const std::vector<std::string>& argv, const Options& o) {
    if (argv.empty()) return std::unexpected(files::describe_errno(EINVAL));
    std::call_once(at_exit_once, [] { std::atexit(stop_all); });
    std::chrono::milliseconds deadline = std::max(o.deadline, std::chrono::milliseconds(0));
    if (const long long cap = deadline_cap_ms; cap >= 0) deadline = std::min(deadline, std::chrono::milliseconds(cap));

    // Everything the child needs is prepared here: after fork it may only make plain system calls.
    const std::vector<std::string> env = child_environment(o);
    const std::vector<std::string> candidates = exec_candidates(argv[0], env);
    std::vector<char*> argv_c;
    for (const auto& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
    argv_c.push_back(nullptr);
    std::vector<char*> env_c;
    for (const auto& e : env) env_c.push_back(const_cast<char*>(e.c_str()));
    env_c.push_back(nullptr);
    const std::string cwd = o.cwd ? o.cwd->string() : std::string();
    // Never above the hard limit the process already has: raising it is not ours to do.
    rlimit memory_limit{};
    const bool limit_memory = o.address_space_limit && ::getrlimit(RLIMIT_AS, &memory_limit) == 0;
    if (limit_memory) {
        const rlim_t want = static_cast<rlim_t>(*o.address_space_limit);
        if (memory_limit.rlim_max == RLIM_INFINITY || want < memory_limit.rlim_max) memory_limit.rlim_max = want;
        memory_limit.rlim_cur = memory_limit.rlim_max;
    }
    const long max_fd = [] {
        long m = ::sysconf(_SC_OPEN_MAX);
        return m > 0 ? m : 65536L;
    }();

    Fd in_r, in_w, out_r, out_w, err_r, err_w, report_r, report_w;
    if (o.stdin_data) {
        if (!make_pipe(in_r, in_w)) return std::unexpected(files::describe_errno(errno));
    } else {
        in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!in_r.open() || !lift(in_r)) return std::unexpected(files::describe_errno(errno));
    }
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(report_r, report_w)) {
        return std::unexpected(files::describe_errno(errno));
    }

    const pid_t parent = ::getpid();
    // Registered before it exists, under the lock, so stop_all never misses a child.
    std::unique_lock running_lock(running_mutex);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(files::describe_errno(errno));
    if (pid == 0) {
        const int report = report_w.get();
        // Its own group, so that a deadline takes everything it starts; and it dies with the
        // thread that waits for it, so a caller that went away leaves nothing running.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        if (::dup2(in_r.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) {
            child_fail(report, errno);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report, errno);
        if (limit_memory && ::setrlimit(RLIMIT_AS, &memory_limit) != 0) child_fail(report, errno);
        close_others(report, max_fd);
        int err = ENOENT;
        bool denied = false;
        for (const auto& c : candidates) {
            ::execve(c.c_str(), argv_c.data(), env_c.data());
            err = errno;
            if (err == EACCES) {
                denied = true;
            } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
                break;  // the program is there but cannot run: do not look further
            }
        }
        if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
        child_fail(report, err);
    }
    ::setpgid(pid, pid);  // also from this side: the group exists before anyone signals it
    running.insert(pid);
    running_lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    auto time_left = [&]() -> std::chrono::milliseconds {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return std::max(deadline - spent, std::chrono::milliseconds(0));
    };
    std::atomic<bool> stopped{false};
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    on_stop.emplace(o.stop, std::function<void()>([&] {
        stopped = true;
        kill_group(pid);
    }));

    in_r.reset();
    out_w.reset();
    err_w.reset();
    report_w.reset();

    int child_err = 0;
    std::size_t got = 0;
    while (got < sizeof child_err) {
        ssize_t n = ::read(report_r.get(), reinterpret_cast<char*>(&child_err) + got, sizeof child_err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    report_r.reset();
    if (got == sizeof child_err) {
        on_stop.reset();
        forget(pid);
        wait_for(pid);
        return std::unexpected(files::describe_errno(child_err));
    }

    // A child that stops reading its input must not kill us with SIGPIPE: block it on this
    // thread while feeding, and swallow the one our writes raised.
    sigset_t pipe_set;
    ::sigemptyset(&pipe_set);
    ::sigaddset(&pipe_set, SIGPIPE);
    sigset_t old_mask;
    bool pipe_was_pending = false;
    bool hit_epipe = false;
    if (o.stdin_data) {
        ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
        sigset_t pending;
        ::sigpending(&pending);
        pipe_was_pending = ::sigismember(&pending, SIGPIPE) == 1;
        ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    }

    Outcome outcome;
    std::string_view input = o.stdin_data ? std::string_view(*o.stdin_data) : std::string_view();
    std::size_t fed = 0;
    if (in_w.open() && input.empty()) in_w.reset();
    int poll_err = 0;
    bool timed_out = false;
    char buf[65536];
    while (out_r.open() || err_r.open() || in_w.open()) {
        pollfd fds[3];
        nfds_t count = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_r.open()) { out_i = static_cast<int>(count); fds[count++] = {out_r.get(), POLLIN, 0}; }
        if (err_r.open()) { err_i = static_cast<int>(count); fds[count++] = {err_r.get(), POLLIN, 0}; }
        if (in_w.open()) { in_i = static_cast<int>(count); fds[count++] = {in_w.get(), POLLOUT, 0}; }
        const std::chrono::milliseconds left = time_left();
        if (left.count() == 0) {
            timed_out = true;
            break;
        }
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            poll_err = errno;
            break;
        }
        if (ready == 0) continue;
        auto drain = [&](int i, Fd& fd, std::string& sink) {
            if (i < 0 || fds[i].revents == 0) return;
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) sink.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
        };
        drain(out_i, out_r, outcome.out);
        drain(err_i, err_r, outcome.err);
        if (in_i >= 0 && fds[in_i].revents != 0) {
            if (fds[in_i].revents & (POLLERR | POLLHUP)) {
                in_w.reset();
            } else {
                ssize_t n = ::write(in_w.get(), input.data() + fed, std::min<std::size_t>(input.size() - fed, sizeof buf));
                if (n > 0) {
                    fed += static_cast<std::size_t>(n);
                    if (fed == input.size()) in_w.reset();
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    hit_epipe = hit_epipe || errno == EPIPE;
                    in_w.reset();  // the child no longer reads its input; the rest is dropped
                }
            }
        }
    }
    in_w.reset();
    out_r.reset();
    err_r.reset();

    if (o.stdin_data) {
        if (hit_epipe && !pipe_was_pending) {
            timespec zero{};
            ::sigtimedwait(&pipe_set, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }

    if (!timed_out && poll_err == 0 && !wait_until_gone(pid, time_left())) timed_out = true;
    if (timed_out || poll_err != 0) kill_group(pid);
    on_stop.reset();
    forget(pid);
    if (poll_err != 0) {
        wait_for(pid);
        return std::unexpected(files::describe_errno(poll_err));
    }
    if (timed_out) {
        wait_for(pid);
        return std::unexpected(took_too_long(program_name(argv[0]), deadline));
    }
    if (stopped) {
        wait_for(pid);
        return std::unexpected(program_name(argv[0]) + " was stopped: its caller went away");
    }

    const auto status = wait_for(pid);
    if (!status) return std::unexpected(files::describe_errno(status.error()));
    if (WIFEXITED(*status)) {
        outcome.exited = true;
        outcome.exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        outcome.signal = WTERMSIG(*status);
    }
    return outcome;
}

}  // namespace brevane::process
