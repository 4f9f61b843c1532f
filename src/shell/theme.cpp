/*
 * Decides between "dark" and "light" by asking environment variables, helper programs and a
 * settings file in turn. from_environment collects the inputs into ThemeSources, and prefers_dark
 * walks the probes, stopping at the first that reports dark. A probe that fails or finds nothing
 * counts as not dark, so a missing program or file just moves on to the next one and the final
 * fallback is light.
 */
#include "src/shell/theme.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "src/shell/single_instance.hpp"

namespace brevane::shell {

namespace {

// A program's output when it started and exited with status 0.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const ThemeSources& sources) {
    // The deadline applies to each program separately, so several hanging probes add up.
    process::Options options;
    options.set_env = sources.program_env;
    options.deadline = std::chrono::seconds(10);  // a settings lookup, or the portal not answering
    auto outcome = process::run(argv, options);
    if (!outcome || !outcome->success()) return std::nullopt;
    return text::lossy_utf8(outcome->out);
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// The output is searched for "dark" anywhere, which matches both 'prefer-dark' and a theme such as
// 'Adwaita-dark'. fold_case is for theme names, whose capitals vary; color-scheme values are fixed
// lower-case words.
bool gsettings_dark(const char* schema, const char* key, bool fold_case, const ThemeSources& sources) {
    auto out = output_of({"gsettings", "get", schema, key}, sources);
    if (!out) return false;
    return contains(fold_case ? text::to_lower(*out) : *out, "dark");
}

bool settings_ini_dark(const std::string& home) {
    auto content = files::read_all(std::filesystem::path(home) / ".config/gtk-3.0/settings.ini");
    if (!content) return false;
    const std::string lower = text::to_lower(*content);
    if (contains(lower, "gtk-application-prefer-dark-theme=1") ||
        contains(lower, "gtk-application-prefer-dark-theme=true")) {
        return true;
    }
    // Checked line by line so that "dark" counts only in the theme name, not in some other
    // setting. The text is already lower case, so Adwaita-Dark matches too.
    for (std::string_view line : text::split_lines(lower)) {
        if (line.starts_with("gtk-theme-name=") && line.find("dark") != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

ThemeSources ThemeSources::from_environment() {
    ThemeSources s;
    const char* gtk = std::getenv("GTK_THEME");
    // A value that is not valid UTF-8 is treated as if the variable were unset.
    if (gtk != nullptr && text::is_valid_utf8(gtk)) s.gtk_theme = gtk;
    const char* home = std::getenv("HOME");
    if (home != nullptr) s.home = home;
    std::string bus = single_instance::session_bus_address();
    if (!bus.empty()) s.session_bus = bus;
    return s;
}

bool prefers_dark(const ThemeSources& sources) {
    if (sources.gtk_theme && contains(text::to_lower(*sources.gtk_theme), "dark")) return true;
    if (gsettings_dark("org.gnome.desktop.interface", "color-scheme", false, sources)) return true;
    if (gsettings_dark("org.gnome.desktop.interface", "gtk-theme", true, sources)) return true;
    std::optional<std::string> portal;
    if (sources.session_bus) {
        // The bus address goes into a copy, so only dbus-send receives it and the gsettings probes
        // keep the caller's environment.
        ThemeSources on_bus = sources;
        on_bus.program_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", *sources.session_bus);
        portal = output_of({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.Read",
                            "string:org.freedesktop.appearance", "string:color-scheme"},
                           on_bus);
    }
    // The portal reports color-scheme as a number: 1 prefers dark, 2 prefers light, 0 states no
    // preference.
    if (portal && contains(*portal, "uint32 1")) return true;
    if (sources.home && settings_ini_dark(*sources.home)) return true;
    return gsettings_dark("org.cinnamon.desktop.interface", "gtk-theme", true, sources);
}

std::string detect_system_theme(const ThemeSources& sources) { return prefers_dark(sources) ? "dark" : "light"; }

}  // namespace brevane::shell
