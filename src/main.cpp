// Process entry: web-view environment defaults, the command table, the application
// context built on a thread of its own, then the event loop.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "src/host/app.hpp"
#include "src/pdf/mark_session.hpp"
#include "src/shell/commands.hpp"
#include "src/shell/diagnostics.hpp"
#include "src/shell/partial_copies.hpp"
#include "src/shell/pending.hpp"
#include "src/shell/pool.hpp"
#include "src/shell/recovery.hpp"
#include "src/shell/single_instance.hpp"
#include "src/sharing/data_folder.hpp"
#include "src/sharing/sharing.hpp"

namespace brevane {
namespace {

void set_webview_defaults() {
    // Both before the toolkit or the web view starts: they avoid blank windows on
    // drivers without working GPU compositing. A value the user set stays.
    for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || !text::is_valid_utf8(value)) ::setenv(name, "1", 1);
    }
    // Without compositing nothing draws through OpenGL, so the toolkit need not load
    // the GL driver (a good part of start-up) to choose the window's visual.
    if (std::string_view(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) != "0" && std::getenv("GDK_GL") == nullptr) {
        ::setenv("GDK_GL", "disable", 1);
    }
}

// The context is built on a thread with an 8 MiB stack, as it would be were it one
// large generated value; a failure there ends the process with status 101.
host::AppContext build_context_on_large_stack() {
    struct Slot {
        std::expected<host::AppContext, std::string> result = std::unexpected(std::string("not built"));
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "build-context");
            static_cast<Slot*>(data)->result = host::build_context();
            return nullptr;
        },
        &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!slot.result) {
        std::fprintf(stderr, "brevane: creating the generated application context failed: %s\n",
                     slot.result.error().c_str());
        std::exit(101);
    }
    return std::move(*slot.result);
}

// The window as tasks reach it: events and bringing it forward go through here, and
// nowhere once the loop has ended, since tasks may outlive the application object.
class WindowLink : public shell::Events {
public:
    explicit WindowLink(host::Application* app) : app_(app) {}
    void emit(std::string_view event, const json::Value& payload) override {
        std::lock_guard lock(mutex_);
        if (app_) app_->events().emit(event, payload);
    }
    void present() {
        std::lock_guard lock(mutex_);
        if (app_) app_->present_window();
    }
    void close() {
        std::lock_guard lock(mutex_);
        app_ = nullptr;
    }

private:
    std::mutex mutex_;
    host::Application* app_;
};

// The working folder as the process sees it; empty when it cannot be read.
std::string working_folder() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.c_str());
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

int run(int argc, char** argv) {
    set_webview_defaults();

    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }

    auto table = shell::command_table();
    host::add_window_commands(table);
    // The edit session exists, empty, before the application is built. Held for the
    // whole process, like the pool: commands may still be using it at exit.
    auto* marks = new pdf::MarkSession();
    if (automation) host::add_automation_commands(table);

    host::AppContext context = build_context_on_large_stack();

    // Before any window: a later launch hands its command line to the running one and
    // ends here, without touching the display.
    const std::vector<std::string> arguments(argv, argv + argc);
    auto claim = shell::single_instance::claim(shell::single_instance::session_bus_address(), arguments,
                                               working_folder());
    if (claim.role == shell::single_instance::Claim::Role::HandedOver) return 0;
    if (claim.role == shell::single_instance::Claim::Role::Alone) {
        std::fprintf(stderr, "single instance: not available (%s)\n", claim.error.c_str());
    }

    auto app = host::Application::create(std::move(context), automation);
    if (!app) {
        std::fprintf(stderr, "brevane: failed to build the application: %s\n", app.error().c_str());
        return 101;
    }

    // The state, the command table and the window link are shared with every task:
    // work still queued or running on the pool at exit keeps them.
    auto window = std::make_shared<WindowLink>(app->get());
    auto state = std::make_shared<shell::AppState>();
    state->marks = marks;
    state->events = window.get();
    state->present_window = [window] { window->present(); };
    state->automation = automation;
    // Lives as long as the process: work still running at exit must not hold it up.
    auto* pool = new shell::Pool(64);
    shell::Dispatcher dispatcher(std::move(table), state, *pool);
    (*app)->set_dispatcher(&dispatcher);

    host::AppHooks hooks;
    hooks.setup = [&arguments, &claim, state] {
        if (diagnostics::wanted()) {
            for (const auto& [key, value] : diagnostics::environment_lines()) diagnostics::note(key, value);
        }
        diagnostics::note("startup", "window about to be created");
        // This run's crash-recovery session: its folder, held lock and heartbeat.
        shell::recovery::start();
        // Partial copies of writes killed in an earlier run go, away from the window's thread.
        if (auto data = files::user_data_dir()) {
            std::optional<std::filesystem::path> recovery_root;
            if (auto current = shell::recovery::current()) recovery_root = current->first;
            std::thread([data = *data, recovery_root] { shell::remove_partial_copies_at_start(data, recovery_root); }).detach();
        }
        // The sharing controller: created and attached before any command is served; it
        // touches nothing on disk until the page first asks for the sharing status.
        if (auto folder = sharing::data_folder()) {
            state->sharing = std::make_shared<sharing::Sharing>(*folder);
            state->sharing->attach(state->events);
        } else {
            diagnostics::note("sharing", "no private data folder: " + folder.error());
        }
        // The PDFs named on the command line wait for the page to drain them.
        shell::queue_pdfs(shell::pdf_arguments(arguments, working_folder()));
        // Hand-overs are answered from here on (earlier ones waited), behind our own files.
        if (claim.guard) {
            claim.guard->serve([state](const std::vector<std::string>& argv, const std::string& cwd) {
                shell::second_launch(*state, argv, cwd);
            });
        }
    };
    hooks.on_exit = [state, window] {
        // Peers see the link drop; nothing reaches the page once the window has gone.
        window->close();
        if (state->sharing) state->sharing->shutdown();
        shell::recovery::remove_current_session();
    };
    int status = (*app)->run(std::move(hooks));
    // No hand-over may reach the state below once it goes.
    claim.guard.reset();
    return status;
}

}  // namespace
}  // namespace brevane

int main(int argc, char** argv) { return brevane::run(argc, argv); }
