// A stand-in for the desktop portal's Settings interface on a private bus: it owns
// org.freedesktop.portal.Desktop and answers Read for the appearance colour scheme.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace brevane::testing {

class SettingsService {
public:
    // Serves on the bus at address from a thread of its own; nullptr when it cannot.
    static std::unique_ptr<SettingsService> start(const std::string& address) {
        auto s = std::unique_ptr<SettingsService>(new SettingsService);
        s->context_ = g_main_context_new();
        s->loop_ = g_main_loop_new(s->context_, FALSE);
        s->connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (s->connection_ == nullptr) return nullptr;
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&SettingsService::call, nullptr, nullptr, {}};
        // GDBus delivers method calls to the context that is thread-default at registration.
        // Pushing context_ here makes call run on the service's thread; otherwise the calls would
        // wait on the context of the thread that called start.
        g_main_context_push_thread_default(s->context_);
        guint id = g_dbus_connection_register_object(s->connection_, "/org/freedesktop/portal/desktop",
                                                     node->interfaces[0], &vtable, s.get(), nullptr, nullptr);
        g_main_context_pop_thread_default(s->context_);
        if (id == 0) return nullptr;
        // The name is requested after the object is registered, so a client that sees the name
        // owned also finds the object.
        GVariant* r = g_dbus_connection_call_sync(s->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r == nullptr) return nullptr;
        g_variant_unref(r);
        // The thread keeps a plain pointer, which stays valid when the unique_ptr is moved to the
        // caller because the object itself does not move. The destructor joins the thread before
        // the object goes away.
        SettingsService* raw = s.get();
        s->thread_ = std::thread([raw] {
            g_main_context_push_thread_default(raw->context_);
            g_main_loop_run(raw->loop_);
            g_main_context_pop_thread_default(raw->context_);
        });
        return s;
    }

    ~SettingsService() {
        if (thread_.joinable()) {
            // Quit from inside the loop: a quit before the thread has begun running the loop
            // is lost, and the join waits for ever (a quick test's teardown comes that soon).
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(quit, context_);
            g_source_unref(quit);
            thread_.join();
        }
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // The colour scheme answered: 0 no preference, 1 dark, 2 light.
    void set_color_scheme(std::uint32_t value) { scheme_ = value; }

private:
    SettingsService() = default;

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SettingsService*>(data);
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // The & in the format borrows the strings from parameters, so they are not freed here and
        // hold only while parameters lives.
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        // Read answers the value wrapped twice, as the portal does.
        GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->scheme_.load()));
        // With scheme_ at 1, inner is a variant holding uint32 1, and the (v) tuple wraps it once
        // more, so the client unpacks two variants to reach the 1.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    // Atomic because the test may set it while call reads it on the loop's thread. Each Read loads
    // it afresh, so a change shows in the next answer.
    std::atomic<std::uint32_t> scheme_{0};
};

}  // namespace brevane::testing
