// The page stays on our origin: navigations elsewhere are refused, new windows are
// never opened, and web links a person follows open in the desktop's handler.
#include <string>

#include "src/host/app_impl.hpp"

namespace brevane::host {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ours(std::string_view uri) {
    return starts_with(uri, std::string(kOrigin) + "/") || uri == kOrigin || uri == "about:blank" ||
           uri == "about:srcdoc";
}

bool for_desktop(std::string_view uri) {
    return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:") ||
           starts_with(uri, "tel:");
}

}  // namespace

std::expected<void, std::string> open_in_desktop(const std::string& uri) {
    if (!for_desktop(uri)) return std::unexpected("Only web, mail and telephone addresses can be opened.");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected("Could not open the address: " + message);
    }
    return {};
}

namespace {

void open_outside(const char* uri) {
    if (auto opened = open_in_desktop(uri); !opened) g_printerr("brevane: %s\n", opened.error().c_str());
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string_view u = uri ? uri : "";

    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && ours(u)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A link a person clicked with target "_blank", Ctrl or Shift goes to the desktop's
    // handler; scripted navigations and plain clicks go nowhere.
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool asked = new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (asked && for_desktop(u) && webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_mouse_button(action) <= 1) {
        open_outside(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void add_window_commands(std::vector<shell::Command>& table) {
    using namespace shell;
    // Another program than the desktop's handler is never started for the page.
    table.push_back({"open_url", Kind::Task,
                     with_args<std::string, std::optional<std::string>>(
                         {"url", "with"}, [](const Context&, std::string url, std::optional<std::string> with) {
                             if (with) return reject("Opening an address with a chosen program is not supported.");
                             auto opened = open_in_desktop(url);
                             if (!opened) return reject(opened.error());
                             return answer_null();
                         })});
    add_window_theme_commands(table);
}

void watch_navigation(Application::Impl&, WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
    // No second window, whatever the page asks.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
}

}  // namespace brevane::host
