// Tells the page when the desktop's theme may have changed, so that a window
// following the desktop switches without a restart. Three sources announce a
// change: GTK's own settings (XSETTINGS), GNOME's interface settings (dconf or
// whichever GSettings backend is in use), and the desktop portal's Settings
// signal. The page then asks detect_system_theme again, which reads the real
// setting; a spoofed signal can at most cause one more lookup.
//
// The page also sets the window's own theme (window_set_theme): light, dark, or
// null to follow the desktop again. Those changes are the page's own doing and
// are not announced back to it, which would start the page's theme work over.
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "src/host/app_impl.hpp"

namespace brevane::host {

namespace {

constexpr const char* kInterface = "org.gnome.desktop.interface";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// True while the page's own theme request changes GTK's settings (main thread only).
bool changing_ourselves = false;
// Whether the page's request set the dark preference itself (main thread only): until
// it has, the setting is the desktop's, and resetting it would only make GTK load and
// apply its theme again (some 25 ms of the main thread while the page starts).
bool set_by_page = false;

bool names_dark(const char* name) {
    if (!name) return false;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    return lower.find("dark") != std::string::npos;
}

// The window's own theme as GTK draws it; GTK_THEME overrides the settings.
const char* gtk_theme(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, kPreferDark, &prefer_dark, "gtk-theme-name", &name, nullptr);
    const char* forced = std::getenv("GTK_THEME");
    bool dark = forced && *forced ? names_dark(forced) : prefer_dark || names_dark(name);
    g_free(name);
    return dark ? "dark" : "light";
}

void announce(Application::Impl& app) {
    if (changing_ourselves) return;
    GtkSettings* settings = gtk_settings_get_default();
    app.emit("window-theme-changed", settings ? json::Value(gtk_theme(settings)) : json::Value());
}

// follow: back to the desktop's own setting; otherwise dark or light.
shell::Outcome set_window_theme(bool follow, bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return shell::reject("The window has no settings to change");
    changing_ourselves = true;
    if (follow) {
        // What XSETTINGS or settings.ini says.
        if (set_by_page) gtk_settings_reset_property(settings, kPreferDark);
        set_by_page = false;
    } else {
        gboolean now = FALSE;
        g_object_get(settings, kPreferDark, &now, nullptr);
        if (!now != !dark) {
            g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
            set_by_page = true;
        }
    }
    changing_ourselves = false;
    return shell::answer_null();
}

}  // namespace

void add_window_theme_commands(std::vector<shell::Command>& table) {
    using namespace shell;
    // GTK's settings belong to the main thread: both commands run there.
    table.push_back({"window_theme", Kind::Sync, no_args([](const Context&) -> Outcome {
                         GtkSettings* settings = gtk_settings_get_default();
                         return answer(json::Value(settings ? gtk_theme(settings) : "light"));
                     })});
    table.push_back({"window_set_theme", Kind::Sync,
                     with_args<std::optional<std::string>>(
                         {"theme"}, [](const Context&, std::optional<std::string> theme) -> Outcome {
                             const std::string name = theme.value_or("");
                             if (theme && name != "light" && name != "dark") return reject("Unknown theme: " + name);
                             return set_window_theme(!theme, name == "dark");
                         })});
}

void watch_desktop_theme(Application::Impl& app) {
    static bool watching = false;  // one window, one set of watchers for the process
    if (watching) return;
    watching = true;

    if (GtkSettings* settings = gtk_settings_get_default()) {
        auto changed = +[](GObject*, GParamSpec*, gpointer data) { announce(*static_cast<Application::Impl*>(data)); };
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), &app);
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), &app);
    }

    // GSettings aborts on a schema that is not installed, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterface, TRUE) : nullptr;
    if (schema) {
        GSettings* interface = g_settings_new(kInterface);  // kept for the life of the process
        g_signal_connect(interface, "changed", G_CALLBACK(+[](GSettings*, const gchar* key, gpointer data) {
                             std::string_view k(key ? key : "");
                             if (k == "color-scheme" || k == "gtk-theme") announce(*static_cast<Application::Impl*>(data));
                         }),
                         &app);
        // Backends report changes only of keys read since a handler was connected.
        for (const char* key : {"color-scheme", "gtk-theme"}) {
            if (g_settings_schema_has_key(schema, key)) g_variant_unref(g_settings_get_value(interface, key));
        }
        g_settings_schema_unref(schema);
    }

    // Only an existing session bus: connecting must not start one.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus) {
            g_dbus_connection_signal_subscribe(
                bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                "/org/freedesktop/portal/desktop", "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
                    const gchar* ns = nullptr;
                    const gchar* key = nullptr;
                    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
                        g_variant_get(parameters, "(&s&sv)", &ns, &key, nullptr);
                    }
                    if (key && std::string_view(key) == "color-scheme") announce(*static_cast<Application::Impl*>(data));
                },
                &app, nullptr);
            // The connection stays open for the subscription.
        }
        if (error) g_error_free(error);
    }
}

}  // namespace brevane::host
