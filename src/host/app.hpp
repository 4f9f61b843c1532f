// The web-view application layer: the window "main" with its web view, the
// brevane:// scheme that serves the embedded content and carries commands, events
// to the page, navigation rules and automation for end-to-end tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "src/host/asset_table.hpp"
#include "src/shell/dispatcher.hpp"

namespace brevane::host {

inline constexpr std::string_view kScheme = "brevane";
inline constexpr std::string_view kOrigin = "brevane://localhost";

// The fixed description the application is built from.
struct AppContext {
    std::string product_name = "Brevane";
    std::string version = "2.5.0";
    std::string identifier = "brevane";
    std::string description = "A powerful PDF editor";
    std::string window_label = "main";
    std::string window_title = "Brevane";
    int width = 1400, height = 900;
    int min_width = 800, min_height = 600;
    std::string entry_page = "index.html";
    const AssetTable* assets = nullptr;
};

// Fails when the embedded content has no entry page.
std::expected<AppContext, std::string> build_context();

struct AppHooks {
    std::function<void()> setup;    // once the loop is ready and the window exists
    std::function<void()> on_exit;  // when the loop has ended
};

class Application {
public:
    // Initialises the windowing toolkit; fails without a display.
    static std::expected<std::unique_ptr<Application>, std::string> create(AppContext context, bool automation);
    ~Application();

    // The dispatcher serves the page's commands; it must outlive the loop.
    void set_dispatcher(shell::Dispatcher* dispatcher);
    shell::Events& events();
    // Brings the window forward; from any thread.
    void present_window();

    // Runs the event loop until the last window closes.
    int run(AppHooks hooks);

    struct Impl;

private:
    explicit Application(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Commands that only end-to-end tests use, registered with --automation.
void add_automation_commands(std::vector<shell::Command>& table);
// The window facilities the page reaches besides the named commands: opening an
// address in the desktop's handler.
void add_window_commands(std::vector<shell::Command>& table);
// The window's own theme: "window_theme" answers "light" or "dark"; "window_set_theme"
// with theme "light", "dark" or null (follow the desktop).
void add_window_theme_commands(std::vector<shell::Command>& table);

}  // namespace brevane::host
