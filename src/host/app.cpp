/*
 * Builds the GTK window with its WebKit view and runs the event loop around them. build_context
 * checks the embedded content, create prepares the display, token, storage and scheme, and run
 * then opens the window from an idle callback and blocks until the loop ends. The state sits in
 * one heap-allocated Impl, whose address the signal handlers and queued callbacks carry as user
 * data. Its window and view pointers go null together when the window is destroyed, so callbacks
 * test them before use. emit and present_window hand their GTK work to the main context, so that
 * it runs on the main thread.
 */
#include "src/host/app.hpp"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/files.hpp"
#include "base/random.hpp"
#include "src/host/app_impl.hpp"

// Last: the X11 headers define macros (Bool, None, Status) that clash with our names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace brevane::host {

namespace {

// Turns 24 random bytes into 48 lowercase hex characters, high half first: the byte 0xA7 gives "a"
// (167 >> 4 = 10) and then "7" (167 & 15 = 7).
std::string hex_token() {
    std::uint8_t bytes[24];
    random::fill(bytes);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A relative or empty XDG_CACHE_HOME is ignored and HOME is tried next, so HOME=/home/u gives
// /home/u/.cache/brevane. With neither usable the answer is empty, and create then keeps the
// session in memory.
std::optional<std::filesystem::path> cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "brevane";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".cache" / "brevane";
    return std::nullopt;
}

// The window icon, drawn rather than shipped as a file: a page with a folded corner.
GdkPixbuf* window_icon() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_move_to(cr, 7, 3);
    cairo_line_to(cr, 20, 3);
    cairo_line_to(cr, 27, 10);
    cairo_line_to(cr, 27, 29);
    cairo_line_to(cr, 7, 29);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.89, 0.24, 0.20);
    cairo_fill(cr);
    // cairo_fill has cleared the page's path, so the fold starts a new one. Its triangle lies just
    // inside the cut corner and is painted over the page.
    cairo_move_to(cr, 20, 3);
    cairo_line_to(cr, 20, 10);
    cairo_line_to(cr, 27, 10);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.97, 0.72, 0.69);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    // The three lines gather in one path and share a single stroke. A width of 2 centred on y = 15
    // covers 14 to 16, which are whole pixel rows, so the edges stay sharp.
    for (double y : {15.0, 20.0, 25.0}) {
        cairo_move_to(cr, 11, y);
        cairo_line_to(cr, 23, y);
    }
    cairo_stroke(cr);
    cairo_destroy(cr);
    // The pixbuf gets its own copy of the pixels, so the surface can go right after. The caller
    // owns the returned reference.
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
    cairo_surface_destroy(surface);
    return icon;
}

}  // namespace

std::expected<AppContext, std::string> build_context() {
    AppContext context;
    context.assets = &embedded_assets();
    // Checked at start, so that missing content is reported as an error before any window opens.
    if (!context.assets->find("/index.html")) return std::unexpected("the embedded web content has no /index.html");
    return context;
}

void Application::Impl::emit(std::string_view event, const json::Value& payload) {
    struct Pending {
        Impl* app;
        std::string script;
    };
    // The script text is finished on the calling thread, so the payload need not outlive this
    // call. An event "window-theme-changed" with payload "dark" ends in
    // emit("window-theme-changed","dark"); the && guard makes it do nothing in a page without the
    // bridge object.
    auto* pending = new Pending{this, "window.__BREVANE__&&window.__BREVANE__.emit(" + json::quote(event) + "," +
                                          json::write_compact(payload) + ")"};
    // A null context means the default one, which the main loop runs. On the main thread the
    // callback may run before this call returns; from other threads it is queued while the loop
    // holds the context. The last argument frees the Pending once GLib is done with it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            // Looked up only here, on the main thread. Before the view exists or after the window
            // is destroyed, the event is dropped.
            if (p->app->view) {
                webkit_web_view_evaluate_javascript(p->app->view, p->script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

bool Application::Impl::is_own_page(WebKitWebView* v) const {
    if (!v || v != view) return false;
    const char* uri = webkit_web_view_get_uri(v);
    if (!uri) return false;
    std::string_view u(uri);
    return u.substr(0, kOrigin.size() + 1) == std::string(kOrigin) + "/";
}

// Gives "x11:3a00007" for the window id 0x3a00007. The answer is empty while the window has no
// GdkWindow yet, and under Wayland.
std::string Application::Impl::parent_window_id() const {
#ifdef GDK_WINDOWING_X11
    if (window) {
        GdkWindow* w = gtk_widget_get_window(window);
        if (w && GDK_IS_X11_WINDOW(w)) {
            char id[32];
            std::snprintf(id, sizeof id, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(w)));
            return id;
        }
    }
#endif
    return "";
}

WebKitWebView* Application::Impl::create_main_window() {
    if (view) return nullptr;  // one window only

    // The bridge script is registered before the view exists, so it is in place for the first page
    // load.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = bridge_script(token);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The variable's presence decides, not its value: even an empty BREVANE_DEVTOOLS turns the
    // inspector on.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("BREVANE_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // With compositing on, each frame recomposites only what changed instead of the
    // whole view, which without a GPU is most of a frame's cost.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Searched by identifier, so a WebKit build that does not list this feature simply goes
    // without it.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "UseDamagingInformationForCompositing") {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);

    // The new view starts with a floating reference, which the window takes over in
    // gtk_container_add. It holds its own references to the content manager and settings, so ours
    // are dropped below.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // Connected before the first load, so the entry page passes through the same navigation rules
    // as later ones.
    watch_navigation(*this, view);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, context.window_label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), context.window_title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), context.width, context.height);
    GdkGeometry hints{};
    hints.min_width = context.min_width;
    hints.min_height = context.min_height;
    // The flag tells GDK that only the minimum size is filled in; the zeroed fields are not read
    // as limits.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // Clearing both pointers here is what lets late events and present_window find nothing to act
    // on.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* app = static_cast<Impl*>(data);
                         app->window = nullptr;
                         app->view = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    // The window manager's close button asks the page first (it may hold unsaved work);
    // the page then closes the window itself. A page that has not loaded, or whose
    // web process has gone, does not keep the window open.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* app = static_cast<Impl*>(data);
                         // FALSE leaves the close to GTK, whose default is to destroy the window.
                         if (!app->is_own_page(app->view) || !app->page_ready) return FALSE;
                         // Only a page that listens can answer; any other closes at once.
                         static const char* ask =
                             "(() => { const hub = window.__BREVANE__;"
                             " if (!hub || !hub.listening('window-close-requested')) return false;"
                             " hub.emit('window-close-requested', null); return true; })()";
                         // The reply comes later through the main loop, so the window has to stay
                         // open in the meantime.
                         webkit_web_view_evaluate_javascript(
                             app->view, ask, -1, nullptr, nullptr, nullptr,
                             +[](GObject* source, GAsyncResult* result, gpointer data) {
                                 auto* app = static_cast<Impl*>(data);
                                 GError* error = nullptr;
                                 JSCValue* answer = webkit_web_view_evaluate_javascript_finish(
                                     WEBKIT_WEB_VIEW(source), result, &error);
                                 // Only a true answer keeps the window open. If the script fails,
                                 // answer is null, asked is false and the window closes, as it
                                 // does when nobody listens.
                                 const bool asked = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
                                 if (answer) g_object_unref(answer);
                                 if (error) g_error_free(error);
                                 if (!asked && app->window) gtk_widget_destroy(app->window);
                             },
                             app);
                         // TRUE stops GTK from destroying the window now; the callback above or
                         // the page's own "close" decides.
                         return TRUE;
                     }),
                     this);
    // The page's title is the window's title.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                         auto* app = static_cast<Impl*>(data);
                         const char* title = webkit_web_view_get_title(v);
                         // A null or empty title leaves the current one standing, at first the one
                         // from the context.
                         if (app->window && title && *title) gtk_window_set_title(GTK_WINDOW(app->window), title);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* app = static_cast<Impl*>(data);
                         // The earlier stages of a load set this back to false, so during a reload
                         // the close button does not wait for the page.
                         app->page_ready = event == WEBKIT_LOAD_FINISHED;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* app = static_cast<Impl*>(data);
                         // A dead web process cannot answer the close question, so the next close
                         // goes straight through.
                         app->page_ready = false;
                     }),
                     this);
    // The page (or an automation session) asked to close the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* app = static_cast<Impl*>(data);
                         // Destroying the window directly raises no "delete-event", so the page is
                         // not asked a second time.
                         if (app->window) gtk_widget_destroy(app->window);
                     }),
                     this);

    std::string entry = std::string(kOrigin) + "/" + context.entry_page;
    webkit_web_view_load_uri(view, entry.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    watch_desktop_theme(*this);
    return view;
}

std::expected<std::unique_ptr<Application>, std::string> Application::create(AppContext context, bool automation) {
    // Comes before any other GTK or WebKit call, since those need an initialised toolkit.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(context);
    impl->automation = automation;
    impl->token = hex_token();

    // Local storage and caches persist in the per-user folders; without them the
    // session is ephemeral rather than written somewhere unexpected.
    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = files::user_data_dir();
    auto caches = cache_dir();
    // Both folders are required: with only one of them known, nothing is stored on disk.
    if (data_dir && caches) {
        data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                               "base-cache-directory", (*caches / "webview").c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    impl->web_context = webkit_web_context_new_with_website_data_manager(data);
    // The web context keeps its own reference to the data manager.
    g_object_unref(data);
    webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme has to be known before a view loads the entry page, which happens no earlier than
    // run.
    register_scheme(*impl);
    if (automation) enable_automation(*impl);
    // Moving the pointer leaves the Impl at the same address, so what the calls above were given
    // stays valid. The constructor is private, which rules out make_unique here.
    return std::unique_ptr<Application>(new Application(std::move(impl)));
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
    // Destroying the window runs its "destroy" handler, which writes to the Impl, so this must
    // happen while impl_ is still alive. The view goes with its window.
    if (impl_->window) gtk_widget_destroy(impl_->window);
    if (impl_->web_context) g_object_unref(impl_->web_context);
}

void Application::set_dispatcher(shell::Dispatcher* dispatcher) { impl_->dispatcher = dispatcher; }

void Application::present_window() {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* app = static_cast<Impl*>(data);
            // Without a window, as before start or after closing, the request does nothing.
            if (app->window) {
                gtk_window_deiconify(GTK_WINDOW(app->window));
                gtk_widget_show(app->window);
                gtk_window_present(GTK_WINDOW(app->window));
            }
            return G_SOURCE_REMOVE;
        },
        impl_.get());
}

shell::Events& Application::events() { return *impl_; }

int Application::run(AppHooks hooks) {
    impl_->hooks = std::move(hooks);
    // Ready: the window first, then the setup hook, all before any command is served
    // (commands arrive through the loop, which this idle callback holds until done).
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* app = static_cast<Impl*>(data);
            // Under automation the session asks for the window itself.
            if (!app->automation) app->create_main_window();
            // Under automation the window may not exist yet when this hook runs.
            if (app->hooks.setup) app->hooks.setup();
            return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
    gtk_main();
    // Cleared before on_exit, so replies are already cut off when the exit hook runs. run does not
    // set it back to true.
    impl_->serving->store(false);
    if (impl_->hooks.on_exit) impl_->hooks.on_exit();
    return 0;
}

}  // namespace brevane::host
