/*
 * Prints a document through the desktop portal over D-Bus, in two steps or in one. In two steps,
 * the prepare call keeps the connection and the portal's token in a single slot guarded by a
 * mutex, and the finish call takes them out to send the document. The one-step call opens a
 * connection of its own and sends token 0. Both ways end in the same routine, which writes a
 * temporary file, passes its descriptor to the portal and blocks until the Response signal comes,
 * the connection closes or the portal leaves the bus.
 */
#include "src/external/print_portal.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "src/external/page_selection.hpp"
#include "src/external/print_file.hpp"

namespace brevane::external {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kPrint = "org.freedesktop.portal.Print";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kTitle = "Print Document";

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error or one without a message still gives a text.
std::string take_error(GError* err) {
    std::string text = err && err->message ? err->message : "unknown D-Bus error";
    if (err) g_error_free(err);
    return text;
}

// A new token for one request: "brevane_" and 32 hexadecimal digits.
std::string request_token() {
    // The dashes of the UUID are dropped because the token becomes the last element of a D-Bus
    // object path, where just letters, digits and underscores are allowed.
    std::string token = "brevane_";
    for (char c : uuid::v4()) {
        if (c != '-') token += c;
    }
    return token;
}

// The client side of the Print interface on its own session-bus connection.
class PortalProxy {
public:
    // Succeeds when the portal answers for its Print interface, not merely when the bus can be
    // reached: reading the version property doubles as that test. Blocks the calling thread.
    static std::expected<std::unique_ptr<PortalProxy>, std::string> create() {
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!address) return std::unexpected(take_error(err));
        // The message-bus flag makes GDBus say Hello to the bus, which gives the connection the
        // unique name that the request paths are built from.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
        if (!conn) return std::unexpected(take_error(err));
        // From here the proxy owns the connection, so a failed property read below closes it on
        // return.
        std::unique_ptr<PortalProxy> proxy(new PortalProxy(conn));
        GVariant* r = g_dbus_connection_call_sync(conn, kService, kObject, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kPrint, "version"), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!r) return std::unexpected(take_error(err));
        GVariant* inner = nullptr;
        g_variant_get(r, "(v)", &inner);
        // A version of another type is no error; the number then stays 0.
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) proxy->version_ = g_variant_get_uint32(inner);
        g_variant_unref(inner);
        g_variant_unref(r);
        return proxy;
    }

    // Dropping a proxy closes its private connection, with a blocking call. This is also how a
    // prepared session that is given up ends on this side.
    ~PortalProxy() {
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
    }
    PortalProxy(const PortalProxy&) = delete;
    PortalProxy& operator=(const PortalProxy&) = delete;

    GDBusConnection* connection() const { return conn_; }
    std::uint32_t version() const { return version_; }

private:
    explicit PortalProxy(GDBusConnection* conn) : conn_(conn) {}
    GDBusConnection* conn_;
    std::uint32_t version_ = 0;
};

// Waits on this thread for the Response of one request. The subscription is made before
// the call, so an answer that overtakes the call's reply is not lost.
class ResponseWait {
public:
    // The new context has to be the thread's default before the subscriptions are made, since
    // GDBus delivers a signal to the context that was the default when it was subscribed to. The
    // callbacks therefore run on this thread, inside wait(), and the fields they set need no lock.
    ResponseWait(GDBusConnection* conn, const std::string& path) : conn_(conn) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        response_id_ = g_dbus_connection_signal_subscribe(conn, kService, kRequest, "Response", path.c_str(), nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
        // Watches for the portal's bus name changing hands, with the name as the filter on the
        // first argument. Without it, a portal that crashes with the dialog open would leave
        // wait() looping for good.
        owner_id_ = g_dbus_connection_signal_subscribe(conn, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", kService,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_owner, this, nullptr);
    }
    // Must run on the thread that built the object, because the context is popped from that
    // thread's stack. The connection has to be alive still, so the waiter must go before the proxy
    // does.
    ~ResponseWait() {
        g_dbus_connection_signal_unsubscribe(conn_, response_id_);
        g_dbus_connection_signal_unsubscribe(conn_, owner_id_);
        if (body_) g_variant_unref(body_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // The callbacks hold a raw pointer to this object, so it must stay at one address.
    ResponseWait(const ResponseWait&) = delete;
    ResponseWait& operator=(const ResponseWait&) = delete;

    // The signal's body, (u a{sv}); owned by the waiter.
    std::expected<GVariant*, std::string> wait() {
        // Wakes now and then to notice a connection that closed under us.
        GSource* tick = g_timeout_source_new(200);
        g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
        g_source_attach(tick, context_);
        while (!body_ && !portal_gone_ && !g_dbus_connection_is_closed(conn_)) g_main_context_iteration(context_, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        // A body that has arrived counts even if the portal left the bus right after it. A lost
        // portal and a closed connection give the same error.
        if (!body_) return std::unexpected(std::string("no response from print portal"));
        // The callers unpack the body with a fixed format, which GLib requires to match the type,
        // so the type is checked first.
        if (!g_variant_is_of_type(body_, G_VARIANT_TYPE("(ua{sv})"))) {
            return std::unexpected(std::string("Response has type '") + g_variant_get_type_string(body_) +
                                   "', expected '(ua{sv})'");
        }
        return body_;
    }

private:
    static gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }
    static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* self = static_cast<ResponseWait*>(data);
        // The first Response is kept and later ones are ignored. GDBus owns the parameters just
        // for the length of the callback, hence the extra reference.
        if (!self->body_) self->body_ = g_variant_ref(parameters);
    }
    static void on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        // The "&s" format borrows the strings from the parameters, so there is nothing to free
        // here.
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // An empty new owner means that the name has been given up. A change to another owner does
        // not end the wait.
        if (new_owner && *new_owner == '\0') static_cast<ResponseWait*>(data)->portal_gone_ = true;
    }

    GDBusConnection* conn_;
    GMainContext* context_ = nullptr;
    guint response_id_ = 0, owner_id_ = 0;
    GVariant* body_ = nullptr;
    bool portal_gone_ = false;
};

// What the finish call needs from the prepare call: the same connection and the token that names
// the accepted dialog settings.
struct PreparedPrintSession {
    std::unique_ptr<PortalProxy> proxy;
    std::uint32_t token = 0;
};

// Guards the slot below, which holds at most one session.
std::mutex pending_mutex;
std::optional<PreparedPrintSession> pending_print;

// Empties the slot in one locked step, so two callers can't both get the same session. The session
// is returned and not destroyed here, which keeps the blocking close of its connection outside the
// lock.
std::optional<PreparedPrintSession> take_pending() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending_print, std::nullopt);
}

GVariant* empty_vardict() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// The answer to PreparePrint, together with the proxy it came over. The token and pages are filled
// in just for response 0.
struct Prepared {
    std::unique_ptr<PortalProxy> proxy;
    std::uint32_t response = 0;
    std::uint32_t token = 0;
    std::optional<std::vector<std::uint32_t>> pages;
};

// Sends PreparePrint and blocks until the user has dealt with the dialog. It owns the proxy during
// the call: on success the proxy travels on in the result, and on an error it is destroyed and its
// connection closed.
std::expected<Prepared, std::string> prepare_print_inner(const std::string& parent_window,
                                                        std::unique_ptr<PortalProxy> proxy) {
    GDBusConnection* conn = proxy->connection();
    const gchar* unique = g_dbus_connection_get_unique_name(conn);
    if (!unique || !*unique) return std::unexpected(std::string("D-Bus connection has no unique name"));
    const std::string token = request_token();
    // The path is worked out here from the unique name and the token sent as handle_token, so the
    // subscription can be in place before the portal knows of the request.
    ResponseWait waiter(conn, request_path(unique, token));

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    GError* err = nullptr;
    // The method's reply just acknowledges the request and is dropped; the user's answer comes in
    // the Response signal. G_MAXINT turns the call's timeout off.
    GVariant* reply = g_dbus_connection_call_sync(
        conn, kService, kObject, kPrint, "PreparePrint",
        g_variant_new("(ss@a{sv}@a{sv}a{sv})", parent_window.c_str(), kTitle, empty_vardict(), empty_vardict(),
                      &options),
        nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &err);
    if (!reply) return std::unexpected(take_error(err));
    g_variant_unref(reply);

    auto body = waiter.wait();
    if (!body) return std::unexpected(body.error());
    Prepared out;
    GVariant* results = nullptr;
    // The "@a{sv}" format hands out a new reference to the results, which is released below. The
    // body itself stays with the waiter.
    g_variant_get(*body, "(u@a{sv})", &out.response, &results);
    if (out.response == 0) {
        // A token that is absent or not a uint32 leaves 0, the same value the one-step print
        // sends.
        if (GVariant* t = g_variant_lookup_value(results, "token", G_VARIANT_TYPE_UINT32)) {
            out.token = g_variant_get_uint32(t);
            g_variant_unref(t);
        }
        // Without a "settings" entry this is null, and the null is passed on to the parser as it
        // is.
        GVariant* settings = g_variant_lookup_value(results, "settings", nullptr);
        out.pages = parse_page_selection(settings);
        if (settings) g_variant_unref(settings);
    }
    g_variant_unref(results);
    out.proxy = std::move(proxy);
    return out;
}

// "Print" with a read-only descriptor of the file; waits for the request's Response.
// The response code is not looked at: a cancelled dialog is no failure.
std::expected<void, std::string> portal_print(PortalProxy& proxy, const std::string& parent_window, int fd,
                                              std::uint32_t token) {
    GDBusConnection* conn = proxy.connection();
    const gchar* unique = g_dbus_connection_get_unique_name(conn);
    if (!unique || !*unique) return std::unexpected(std::string("D-Bus connection has no unique name"));
    const std::string handle_token = request_token();
    ResponseWait waiter(conn, request_path(unique, handle_token));

    GUnixFDList* fds = g_unix_fd_list_new();
    GError* err = nullptr;
    // The index is the descriptor's place in the list, and the message's "h" argument carries that
    // index, not the descriptor number.
    gint index = g_unix_fd_list_append(fds, fd, &err);  // duplicates fd
    if (index < 0) {
        g_object_unref(fds);
        return std::unexpected(take_error(err));
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "token", g_variant_new_uint32(token));
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        conn, kService, kObject, kPrint, "Print",
        g_variant_new("(ssha{sv})", parent_window.c_str(), kTitle, index, &options), nullptr,
        G_DBUS_CALL_FLAGS_NONE, G_MAXINT, fds, nullptr, nullptr, &err);
    // The list closes its own duplicate here, whether the call worked or not; the caller's
    // descriptor is untouched.
    g_object_unref(fds);
    if (!reply) return std::unexpected(take_error(err));
    g_variant_unref(reply);
    auto body = waiter.wait();
    if (!body) return std::unexpected(body.error());
    return {};
}

// Closes the descriptor it was given on every way out. It can't be copied, since two owners would
// close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes the file, prints it through the proxy (a new one when none is given) and removes
// it again on every path.
std::expected<void, std::string> print_bytes(const std::vector<std::uint8_t>& bytes, PortalProxy* proxy,
                                             const std::string& parent_window, std::uint32_t token) {
    // Order matters for the clean-up: locals go in reverse, so a connection made here closes
    // first, then the descriptor, and the folder with the file goes last. All of it happens after
    // the Response or an error, so the file exists for the whole wait.
    auto file = PrintFile::write(bytes);
    if (!file) return std::unexpected(file.error());
    auto fd = file->open_for_reading();
    if (!fd) return std::unexpected(fd.error());
    Descriptor descriptor(*fd);
    std::unique_ptr<PortalProxy> own;
    // A proxy passed in stays the caller's; one made here lives in `own` until the function
    // returns.
    if (!proxy) {
        auto created = PortalProxy::create();
        if (!created) return std::unexpected("Failed to create print proxy: " + created.error());
        own = std::move(*created);
        proxy = own.get();
    }
    auto printed = portal_print(*proxy, parent_window, descriptor.get(), token);
    if (!printed) return std::unexpected("Failed to print: " + printed.error());
    return {};
}

}  // namespace

// The "pages" key is written even without a selection, then with a default-constructed value.
json::Value to_json(const PreparePrintOutcome& o) {
    json::Value pages;
    if (o.pages) {
        json::Array list;
        for (auto p : *o.pages) list.emplace_back(static_cast<std::uint64_t>(p));
        pages = json::Value(std::move(list));
    }
    return json::object({{"cancelled", o.cancelled}, {"fallback", o.fallback}, {"pages", std::move(pages)},
                         {"unavailable", o.unavailable}});
}

// Turns a bus name into a legal element of an object path: leading colons go and each dot becomes
// an underscore.
std::string request_sender_part(std::string_view unique_name) {
    while (!unique_name.empty() && unique_name.front() == ':') unique_name.remove_prefix(1);
    std::string out(unique_name);
    for (char& c : out) {
        if (c == '.') c = '_';
    }
    return out;
}

// With ":1.42" and the token "brevane_ab" the path ends in "/request/1_42/brevane_ab". It has to
// match the path the portal makes for the request, or the Response is never seen.
std::string request_path(std::string_view unique_name, std::string_view token) {
    return "/org/freedesktop/portal/desktop/request/" + request_sender_part(unique_name) + "/" + std::string(token);
}

PreparePrintOutcome prepare_print_portal(const std::string& parent_window) {
    // A session left from an earlier prepare call is dropped first, so it can't be finished by
    // mistake if this call is cancelled or fails.
    take_pending();
    // No portal to reach (no bus, no portal, or none that prints): the page
    // then offers its own print dialog.
    auto proxy = PortalProxy::create();
    if (!proxy) {
        std::fprintf(stderr, "Brevane: prepared-print unavailable, using fallback: %s\n", proxy.error().c_str());
        return {false, true, std::nullopt, true};
    }
    auto prepared = prepare_print_inner(parent_window, std::move(*proxy));
    if (!prepared) {
        std::fprintf(stderr, "Brevane: prepared-print unavailable, using fallback: %s\n", prepared.error().c_str());
        // The portal was reached but the request failed, so `unavailable` stays false while
        // `fallback` is set.
        return {false, true, std::nullopt};
    }
    // Every response code but 0 counts as cancelled. The proxy goes with `prepared`, so no session
    // is left waiting.
    if (prepared->response != 0) return {true, false, std::nullopt};
    {
        // The lock is taken just for the store, not while the dialog is open, so other calls can
        // still use the slot. The store replaces a session that another thread may have put there
        // meanwhile.
        std::lock_guard lock(pending_mutex);
        pending_print = PreparedPrintSession{std::move(prepared->proxy), prepared->token};
    }
    return {false, false, std::move(prepared->pages)};
}

// The one-step way: there is no prepared session, so no proxy is given and the token is 0. The
// slot is not touched.
std::expected<void, std::string> print_pdf_portal(shell::Base64Bytes data, const std::string& parent_window) {
    auto bytes = std::move(data).take(base64::decode);
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return print_bytes(*bytes, nullptr, parent_window, 0);
}

// The session is taken out before the data is decoded, so it is used up even when decoding or
// printing fails. A second call then gets "No prepared print session" and the page has to prepare
// again.
std::expected<void, std::string> finish_print_portal(shell::Base64Bytes data) {
    auto session = take_pending();
    if (!session) return std::unexpected(std::string("No prepared print session"));
    auto bytes = std::move(data).take([](std::string_view text) { return base64::decode(text::trim(text)); });
    if (!bytes) return std::unexpected("Failed to decode data: " + bytes.error());
    return print_bytes(*bytes, session->proxy.get(), "", session->token);
}

// The returned session is discarded at once, which closes its connection. With an empty slot this
// does nothing.
void cancel_print_portal() { take_pending(); }

bool print_session_held() {
    std::lock_guard lock(pending_mutex);
    return pending_print.has_value();
}

}  // namespace brevane::external
