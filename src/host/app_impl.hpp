// Shared state of the web-view layer's pieces (window, scheme, navigation, automation).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "src/host/app.hpp"

namespace brevane::host {

struct Application::Impl : shell::Events {
    AppContext context;
    bool automation = false;
    shell::Dispatcher* dispatcher = nullptr;
    AppHooks hooks;
    std::string token;  // proves a command request comes from our page's bridge
    // False once the loop has ended: replies of tasks still running go nowhere, since
    // the request's view and this object are on their way out.
    std::shared_ptr<std::atomic<bool>> serving = std::make_shared<std::atomic<bool>>(true);

    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool page_ready = false;  // our page has loaded and its web process runs
    bool view_automated = false;  // the view has been handed to an automation session

    void emit(std::string_view event, const json::Value& payload) override;

    WebKitWebView* create_main_window();
    bool is_own_page(WebKitWebView* v) const;
    // The window as the desktop portals name a parent: "x11:<hex id>", or "" elsewhere.
    // Main thread only.
    std::string parent_window_id() const;
};

// scheme.cpp
void register_scheme(Application::Impl& app);
// navigation.cpp
void watch_navigation(Application::Impl& app, WebKitWebView* view);
// Web, mail and telephone addresses only.
std::expected<void, std::string> open_in_desktop(const std::string& uri);
// automation.cpp
void enable_automation(Application::Impl& app);
// theme_watch.cpp: emits "window-theme-changed" when the desktop's theme may have changed.
void watch_desktop_theme(Application::Impl& app);
// bridge.cpp
WebKitUserScript* bridge_script(const std::string& token);

}  // namespace brevane::host
