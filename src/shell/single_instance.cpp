/*
 * Claims a well-known name on the session bus so that one process serves later launches. The
 * caller gets an address from session_bus_address and passes it to claim, which registers the
 * object, requests the name, and ends as owner, as a launch that handed over, or alone with an
 * error text. An owner receives a Guard whose Impl holds the connection, context and loop, and
 * must call serve before Open calls are dispatched. From then on method_call runs on the Impl's
 * thread, checks the sender's user and passes argv and cwd to the stored callback.
 */
#include "src/shell/single_instance.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/text.hpp"

namespace brevane::shell::single_instance {

namespace {

// The argument types here are repeated in method_call's type check and unpacking and in the
// "(ass)" that claim sends, so a change to Open's signature has to be made in all of them. The
// interface name must equal kInterface.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="com.korrimundgroup.brevane.SingleInstance">
    <method name="Open">
      <!-- Another launch's command line and working directory. -->
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)XML";

// Flag and reply values of the D-Bus RequestName call. Without the do-not-queue flag the bus would
// put a later launch in a queue (reply 2) instead of answering 3, and claim would not reach its
// hand-over branch.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;

// Parsed once and kept for the life of the process: the returned interface belongs to the node, so
// freeing the node would leave registrations with a dangling pointer.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

// Takes ownership of the error and frees it, so the caller must not use the pointer afterwards.
std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

struct Guard::Impl {
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint registration = 0;
    HandOver on_open;
    std::thread thread;

    // The order matters: the name is released while the connection is still open, then the thread
    // is joined before the object, loop and context it uses go away. It also runs when claim fails
    // early, so each member may still be unset. Because of the join, a Guard must not be destroyed
    // from inside its own callback.
    ~Impl() {
        if (connection != nullptr) {
            // Waits for the bus's answer; the outcome does not matter.
            GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", kBusName), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      -1, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
        }
        if (thread.joinable()) {
            g_main_loop_quit(loop);
            thread.join();
        }
        if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (loop != nullptr) g_main_loop_unref(loop);
        if (context != nullptr) g_main_context_unref(context);
    }

    // Only a process of the same user may hand files over: another user's launch has
    // no business opening paths in this session.
    bool same_user(const char* sender) const {
        // Asks the bus for the user id behind the sender's name instead of relying on anything in
        // the message. No sender or no answer counts as a different user. Blocking here is
        // possible on the guard's thread because GDBus receives replies on a worker thread of its
        // own.
        if (sender == nullptr) return false;
        GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r == nullptr) return false;
        guint32 uid = 0;
        g_variant_get(r, "(u)", &uid);
        g_variant_unref(r);
        return uid == ::getuid();
    }

    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The interface data lets only Open with (as, s) through to here.
        if (g_strcmp0(method, "Open") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "Open takes (as argv, s cwd)");
            return;
        }
        if (!self->same_user(sender)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Open is accepted only from the same user");
            return;
        }
        GVariantIter* iter = nullptr;
        const gchar* cwd = nullptr;
        // "as" allocates an iterator that must be freed, while "&s" only borrows: cwd and each arg
        // point into parameters, so argv takes copies.
        g_variant_get(parameters, "(as&s)", &iter, &cwd);
        std::vector<std::string> argv;
        const gchar* arg = nullptr;
        while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
        g_variant_iter_free(iter);
        // Runs before the reply is sent, so the later launch stays blocked in its Open call until
        // the callback returns or the call times out.
        if (self->on_open) self->on_open(argv, cwd);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

Guard::Guard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Guard::~Guard() = default;

void Guard::serve(HandOver on_open) {
    // A second call is ignored together with its callback. The callback is stored before the
    // thread starts and not changed afterwards, which is why it needs no lock.
    if (impl_->thread.joinable()) return;
    impl_->on_open = std::move(on_open);
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] {
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
}

std::string session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr && env[0] != '\0') return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute folder counts, and the entry must really be a socket. With /run/user/1000
    // the result is unix:path=/run/user/1000/bus. The path is escaped because characters such as a
    // comma or semicolon separate parts of a D-Bus address.
    if (runtime != nullptr && runtime[0] == '/') {
        std::string socket = std::string(runtime) + "/bus";
        struct stat st{};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

Claim claim(const std::string& address, const std::vector<std::string>& argv, const std::string& cwd) {
    Claim out;
    // An early return before the end leaves the role at its default, Alone, with the reason in
    // error.
    if (address.empty()) {
        out.error = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR holds no bus";
        return out;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        out.error = take_error(error);
        return out;
    }
    // Losing the bus must not end the program; it only stops hand-overs.
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    auto impl = std::make_unique<Guard::Impl>();
    // From here the Impl owns the connection, so the error returns below close it through the
    // destructor.
    impl->connection = connection;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);

    // Served before the name is requested, so no call can find the name without the
    // object; calls are dispatched in the guard's own context once it runs.
    static const GDBusInterfaceVTable vtable = {&Guard::Impl::method_call, nullptr, nullptr, {}};
    // GDBus ties an object's calls to the context that is thread-default at registration, so the
    // push has to surround this call. The pop gives the calling thread its former context back.
    g_main_context_push_thread_default(impl->context);
    impl->registration = g_dbus_connection_register_object(connection, kObjectPath, interface_info(), &vtable,
                                                           impl.get(), nullptr, &error);
    g_main_context_pop_thread_default(impl->context);
    if (impl->registration == 0) {
        out.error = take_error(error);
        return out;
    }

    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kBusName, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        out.error = take_error(error);
        return out;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);

    if (result == kPrimaryOwner) {
        out.role = Claim::Role::Owner;
        // The object was registered with the raw Impl pointer as its data. Moving the unique_ptr
        // keeps that address, so the registration stays valid.
        out.guard = std::make_unique<Guard>(std::move(impl));
        return out;
    }
    if (result != kExists) {
        out.error = "the bus answered " + std::to_string(result) + " to the name request";
        return out;
    }

    // Another process owns the name: hand over. D-Bus strings must be UTF-8.
    g_dbus_connection_unregister_object(connection, impl->registration);
    // Zero tells the destructor that the object is already unregistered.
    impl->registration = 0;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& a : argv) g_variant_builder_add(&args, "s", text::lossy_utf8(a).c_str());
    // The "as" in the format consumes the builder, so it needs no clearing. The timeout of -1
    // means GDBus's default, not an endless wait.
    GVariant* answer = g_dbus_connection_call_sync(
        connection, kBusName, kObjectPath, kInterface, "Open",
        g_variant_new("(ass)", &args, text::lossy_utf8(cwd).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (answer != nullptr) g_variant_unref(answer);
    // Not the owner: closing must not release anything.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // Cleared so that the destructor skips its bus calls and the second unref; it still frees the
    // loop and context.
    impl->connection = nullptr;
    out.role = Claim::Role::HandedOver;
    return out;
}

}  // namespace brevane::shell::single_instance
