// Whether the desktop is dark: asked of the places a Linux desktop records it, in order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevane::shell {

// Where the probes look; from_environment() is this process's.
struct ThemeSources {
    std::optional<std::string> gtk_theme;  // GTK_THEME
    std::optional<std::string> home;       // HOME
    // The session bus the portal is asked on; none: the portal is not asked, since
    // dbus-send would start a bus (and portals behind it) just to answer.
    std::optional<std::string> session_bus;
    // Given to the programs started (gsettings, dbus-send), for tests.
    std::vector<std::pair<std::string, std::string>> program_env;

    static ThemeSources from_environment();
};

// The first source that says dark wins: GTK_THEME, GNOME's color-scheme, GNOME's
// gtk-theme, the portal's appearance setting, GTK 3's settings.ini, Cinnamon's gtk-theme.
bool prefers_dark(const ThemeSources& sources);

// "dark" or "light".
std::string detect_system_theme(const ThemeSources& sources = ThemeSources::from_environment());

}  // namespace brevane::shell
