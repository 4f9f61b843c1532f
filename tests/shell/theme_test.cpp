/*
 * Feeds detect_system_theme one controlled source at a time and checks whether it answers dark or
 * light. The suite compiles its schemas and starts one bus and one settings service, which the
 * tests share. SetUp then clears what a test may have stored and fills a ThemeSources that points
 * at the temporary folder and the private bus. The helpers write through those same settings, so
 * what a test arranges is what the detection reads.
 */
#include "src/shell/theme.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/settings_service.hpp"

namespace brevane::shell {
namespace {

namespace fs = std::filesystem;

// Real gsettings on a keyfile backend with schemas of our own, real dbus-send against
// a settings service on a private bus, and a settings.ini in a private home.
struct Theme : ::testing::Test {
    static inline fs::path dir;
    // Optional so that the bus can be created in SetUpTestSuite and stopped at a chosen moment in
    // TearDownTestSuite.
    static inline std::optional<testing::PrivateBus> bus;
    static inline std::unique_ptr<testing::SettingsService> portal;

    static void SetUpTestSuite() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/brevane_theme_XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir / "schemas");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the compiler reads it. None of the default values is a dark one, which gives the
        // cases below a light baseline.
        std::ofstream(dir / "schemas" / "test.gschema.xml") << R"(<schemalist>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="color-scheme" type="s"><default>'default'</default></key>
    <key name="gtk-theme" type="s"><default>'Adwaita'</default></key>
  </schema>
  <schema id="org.cinnamon.desktop.interface" path="/org/cinnamon/desktop/interface/">
    <key name="gtk-theme" type="s"><default>'Mint-Y'</default></key>
  </schema>
</schemalist>)";
        // gsettings reads the compiled form of the schemas, not the XML.
        auto compiled = process::run({"glib-compile-schemas", (dir / "schemas").string()});
        ASSERT_TRUE(compiled && compiled->success());
        auto started = testing::PrivateBus::start();
        ASSERT_TRUE(started);
        bus.emplace(std::move(*started));
        portal = testing::SettingsService::start(bus->address());
        ASSERT_TRUE(portal);
    }
    static void TearDownTestSuite() {
        // The service is a client of the bus, so it goes first, then the bus, then the folder.
        portal.reset();
        bus.reset();
        fs::remove_all(dir);
    }

    ThemeSources sources;
    // Also called by hand between table cases, so it must undo whatever an earlier case left. It
    // does not touch gtk_theme, which such callers reset themselves.
    void SetUp() override {
        // The keyfile backend keeps its values below XDG_CONFIG_HOME, so removing this folder
        // brings every key back to its schema default.
        fs::remove_all(dir / "config");
        fs::remove_all(dir / "home");
        fs::create_directories(dir / "home" / ".config" / "gtk-3.0");
        // In the cases below 1 means dark and 2 means light; 0 states no preference.
        portal->set_color_scheme(0);
        sources.home = (dir / "home").string();
        sources.session_bus = bus->address();
        // Assigning the whole list also drops entries added later, such as a changed PATH.
        sources.program_env = {{"GSETTINGS_SCHEMA_DIR", (dir / "schemas").string()},
                               {"GSETTINGS_BACKEND", "keyfile"},
                               {"XDG_CONFIG_HOME", (dir / "config").string()}};
    }
    // Writes with the environment the detection will use; with another one the value would land in
    // a different store and go unseen.
    void gsettings(const std::string& schema, const std::string& key, const std::string& value) {
        process::Options o;
        o.set_env = sources.program_env;
        auto r = process::run({"gsettings", "set", schema, key, value}, o);
        ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
    }
    // Replaces the whole file. The folder must exist already, which SetUp sees to.
    void settings_ini(const std::string& text) {
        std::ofstream(dir / "home" / ".config" / "gtk-3.0" / "settings.ini") << text;
    }
};

TEST_F(Theme, EachSourceInItsOrder) {
    // Each case sets at most one source on top of the light baseline, so a dark answer can come
    // only from that source.
    struct Case {
        std::string what;
        std::function<void(Theme&)> arrange;
        std::string expected;
    } cases[] = {
        {"nothing set", [](Theme&) {}, "light"},
        {"GTK_THEME with :dark", [](Theme& t) { t.sources.gtk_theme = "Adwaita:dark"; }, "dark"},
        {"GTK_THEME without", [](Theme& t) { t.sources.gtk_theme = "Adwaita"; }, "light"},
        {"color-scheme prefer-dark",
         [](Theme& t) { t.gsettings("org.gnome.desktop.interface", "color-scheme", "prefer-dark"); }, "dark"},
        {"color-scheme in capitals does not count",
         [](Theme& t) { t.gsettings("org.gnome.desktop.interface", "color-scheme", "PREFER-DARK"); }, "light"},
        {"gtk-theme Yaru-dark",
         [](Theme& t) { t.gsettings("org.gnome.desktop.interface", "gtk-theme", "Yaru-dark"); }, "dark"},
        {"gtk-theme in capitals counts",
         [](Theme& t) { t.gsettings("org.gnome.desktop.interface", "gtk-theme", "YARU-DARK"); }, "dark"},
        {"portal prefers dark", [](Theme& t) { t.portal->set_color_scheme(1); }, "dark"},
        {"portal prefers light", [](Theme& t) { t.portal->set_color_scheme(2); }, "light"},
        {"settings.ini prefer-dark True",
         [](Theme& t) { t.settings_ini("[Settings]\ngtk-application-prefer-dark-theme=True\n"); }, "dark"},
        {"settings.ini with spaces does not count",
         [](Theme& t) { t.settings_ini("[Settings]\ngtk-application-prefer-dark-theme = 1\n"); }, "light"},
        {"settings.ini dark theme name",
         [](Theme& t) {
             // The spaced prefer-dark line does not count, as an earlier case shows, so dark must
             // come from the theme name. The line also proves that the key matches in any letter
             // case and that a carriage return at the end does no harm.
             t.settings_ini("[Settings]\r\ngtk-application-prefer-dark-theme = 1\r\nGtk-Theme-Name=Arc-Dark\r\n");
         },
         "dark"},
        {"settings.ini indented theme name is not read",
         [](Theme& t) { t.settings_ini("[Settings]\n  gtk-theme-name=Arc-Dark\n"); }, "light"},
        {"Cinnamon's theme",
         [](Theme& t) { t.gsettings("org.cinnamon.desktop.interface", "gtk-theme", "Mint-Y-Dark"); }, "dark"},
    };
    for (auto& c : cases) {
        // The framework runs SetUp once per test, not per case; without this call a dark setting
        // would leak into the next case.
        SetUp();
        sources.gtk_theme.reset();
        c.arrange(*this);
        EXPECT_EQ(detect_system_theme(sources), c.expected) << c.what;
    }
}

TEST_F(Theme, WithoutProgramsOrHomeTheAnswerIsLight) {
    // With PATH on a folder that does not exist, neither gsettings nor dbus-send can be found, and
    // clearing home takes settings.ini away as well.
    sources.program_env.emplace_back("PATH", (dir / "no-programs").string());
    sources.home.reset();
    portal->set_color_scheme(1);  // unreachable without dbus-send
    EXPECT_EQ(detect_system_theme(sources), "light");
    // The environment alone still answers, no program needed.
    sources.gtk_theme = "adwaita:DARK";
    // The :dark suffix counts in any letter case.
    EXPECT_EQ(detect_system_theme(sources), "dark");
}

TEST_F(Theme, WithoutASessionBusThePortalIsNotAsked) {
    portal->set_color_scheme(1);
    // Shows first that the portal setting does reach the detection, so the light answer below is
    // due to the missing bus address alone.
    EXPECT_EQ(detect_system_theme(sources), "dark");
    // dbus-send would find the private bus through the environment; it is not run.
    sources.program_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address());
    sources.session_bus.reset();
    EXPECT_EQ(detect_system_theme(sources), "light");
}

}  // namespace
}  // namespace brevane::shell
