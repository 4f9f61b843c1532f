/*
 * Shows the desktop's file dialogs over D-Bus and turns the choice into answers with paths, names
 * and bytes. A dialog function fills a Spec or a Request; open_one, open_many and save pass it
 * through ask to exchange, which calls the portal and blocks its thread until an answer comes or
 * the portal or the connection is lost. The URIs that come back go through uri_to_path, which
 * drops what names no local file. A cancelled or failed dialog leaves a line on standard error and
 * answers null or an empty list, but open_one, open_many and save reject when there is no file
 * chooser.
 */
#include "src/shell/portal_dialogs.hpp"

#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "src/shell/file_commands.hpp"

namespace brevane::shell::portal {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.FileChooser";

// --- the exchange with the portal

struct Wait {
    std::string portal;  // the portal's unique name: only its answer counts
    bool done = false;
    // Set only by a well-formed answer. It stays empty when the portal or the connection is lost,
    // so exchange takes nothing but a present 0 for success.
    std::optional<std::uint32_t> code;
    std::vector<std::string> uris;
    std::string fault;
};

void finish(Wait& w, std::string fault) {
    // The first end of the wait counts: a connection that closes after the answer does not replace
    // it.
    if (w.done) return;
    w.done = true;
    w.fault = std::move(fault);
}

void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto& w = *static_cast<Wait*>(data);
    // The subscriptions accept any sender, so this comparison is what ties the signal to the
    // portal that took the call.
    if (w.done || sender == nullptr || w.portal != sender) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return finish(w, "malformed portal response");
    guint32 code = 0;
    GVariant* results = nullptr;
    // "@a{sv}" hands over a reference of our own, released at the end of the function.
    g_variant_get(params, "(u@a{sv})", &code, &results);
    w.done = true;
    w.code = code;
    if (code == 0) {
        // An answer of 0 without "uris" is still a success, with an empty list; the callers treat
        // that as nothing chosen.
        GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY);
        if (uris) {
            gsize n = 0;
            const gchar** list = g_variant_get_strv(uris, &n);
            for (gsize i = 0; i < n; ++i) w.uris.emplace_back(list[i]);
            // Only the array is ours. The strings belong to uris, so they are copied before it is
            // released.
            g_free(list);
            g_variant_unref(uris);
        }
    } else if (code == 1) {
        w.fault = "the dialog was cancelled";
    } else {
        w.fault = "the dialog ended without a choice (response " + std::to_string(code) + ")";
    }
    g_variant_unref(results);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    auto& w = *static_cast<Wait*>(data);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    // "&s" lends pointers into params, so none of the three is freed.
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // The signal also comes when a name gains an owner; only an empty new owner means that the
    // portal is gone and no answer will follow.
    if (new_owner == nullptr || new_owner[0] == '\0') finish(w, "the portal left the bus");
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    finish(*static_cast<Wait*>(data), "the session bus connection closed");
}

// Takes ownership of err and frees it, so the caller must not use it afterwards. The D-Bus error
// name is cut from the message before the text is copied.
std::string take_error(GError* err) {
    if (err == nullptr) return "unknown D-Bus failure";
    g_dbus_error_strip_remote_error(err);
    std::string text = err->message ? err->message : "unknown D-Bus failure";
    g_error_free(err);
    return text;
}

std::string token() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string t = "brevane_";
    std::uint64_t v = random::u64();
    // Sixteen digits, lowest four bits first: a value ending in 0x1F starts "f1". The token
    // becomes the last element of an object path, where only letters, digits and underscores are
    // allowed.
    for (int i = 0; i < 16; ++i, v >>= 4) t += kHex[v & 0xF];
    return t;
}

// The variant returned is floating: the "@a{sv}" of the method call in exchange takes it over, so
// no one releases it by hand.
GVariant* options_of(const Request& r, const std::string& handle_token) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // A D-Bus string must be valid UTF-8, so text from outside is repaired before it goes in.
    auto str = [](const std::string& s) { return g_variant_new_string(text::lossy_utf8(s).c_str()); };
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&b, "{sv}", "accept_label", str(r.accept_label));
    g_variant_builder_add(&b, "{sv}", "modal", g_variant_new_boolean(TRUE));
    // An unset option is left out altogether, which leaves the choice to the portal, unlike an
    // explicit false.
    if (r.multiple) g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(*r.multiple));
    if (r.directory) g_variant_builder_add(&b, "{sv}", "directory", g_variant_new_boolean(*r.directory));
    if (!r.filters.empty()) {
        GVariantBuilder fb;
        g_variant_builder_init(&fb, G_VARIANT_TYPE("a(sa(us))"));
        for (const Filter& f : r.filters) {
            GVariantBuilder pb;
            g_variant_builder_init(&pb, G_VARIANT_TYPE("a(us)"));
            // Kind 0 marks a glob such as "*.pdf", kind 1 a MIME type such as "application/pdf".
            for (const auto& [kind, pattern] : f.patterns)
                g_variant_builder_add(&pb, "(us)", kind, text::lossy_utf8(pattern).c_str());
            g_variant_builder_add(&fb, "(s@a(us))", text::lossy_utf8(f.name).c_str(), g_variant_builder_end(&pb));
        }
        g_variant_builder_add(&b, "{sv}", "filters", g_variant_builder_end(&fb));
    }
    // The portal's form: the path's bytes and one NUL.
    if (r.current_folder)
        g_variant_builder_add(&b, "{sv}", "current_folder", g_variant_new_bytestring(r.current_folder->c_str()));
    if (r.current_name) g_variant_builder_add(&b, "{sv}", "current_name", str(*r.current_name));
    return g_variant_builder_end(&b);
}

// --- paths and names

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound asks for two more characters: "%41" becomes "A", while a cut "%4" or a bad
        // "%zz" stays as it stands. Each escape is decoded once, so "%2541" gives "%41".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The last component as a name, or nothing for the root and paths ending in "..".
std::optional<std::string> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // start may equal the size after a trailing slash; the piece is then empty and ends the loop.
    // "/a/b/" yields "", "a", "b" and "", so the last name is "b".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty() && piece != ".") last = piece;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

void error_line(std::string_view prefix, std::string_view fault) {
    // A string_view need not end in NUL, so the lengths are passed along.
    std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(fault.size()),
                 fault.data());
}

// --- the family's table

const std::vector<std::string> kPictureGlobs = {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp",
                                                "*.webp", "*.tif", "*.tiff"};

Filter globs(std::string name, const std::vector<std::string>& patterns) {
    Filter f{std::move(name), {}};
    for (const auto& p : patterns) f.patterns.emplace_back(0, p);
    return f;
}

Filter pdf_filter(std::string name) { return Filter{std::move(name), {{0, "*.pdf"}, {1, "application/pdf"}}}; }

// These endings match the document lists in classify. Change both together: an ending found only
// here would be offered in the dialog and its file then skipped by open_many.
std::vector<std::string> document_globs(bool flatpak) {
    if (flatpak) return {"*.docx", "*.xlsx", "*.csv", "*.txt", "*.md"};
    return {"*.doc", "*.docx", "*.odt", "*.rtf", "*.txt", "*.md", "*.csv",
            "*.xls", "*.xlsx", "*.ods", "*.ppt", "*.pptx", "*.odp"};
}

std::vector<Filter> open_pdf_filters() {
    // A copy, so that "*.heic" is added for this dialog and the shared list stays as it is.
    std::vector<std::string> pictures = kPictureGlobs;
    pictures.push_back("*.heic");
    Filter both{"PDF and pictures", {{0, "*.pdf"}, {1, "application/pdf"}}};
    for (const auto& g : pictures) both.patterns.emplace_back(0, g);
    return {both, pdf_filter("PDF"), globs("Pictures", pictures)};
}

Filter images_filter(std::string name, std::vector<std::string> patterns) {
    Filter f = globs(std::move(name), patterns);
    // The MIME pattern also lets in pictures whose ending is not among the globs.
    f.patterns.emplace_back(1, "image/*");
    return f;
}

std::vector<Filter> open_files_filters(bool flatpak) {
    std::vector<std::string> all = {"*.pdf"};
    all.insert(all.end(), kPictureGlobs.begin(), kPictureGlobs.end());
    const auto docs = document_globs(flatpak);
    all.insert(all.end(), docs.begin(), docs.end());
    return {globs("All Supported Files", all), pdf_filter("PDF Documents"), images_filter("Images", kPictureGlobs),
            globs("Documents", docs)};
}

// What sets one open dialog apart from another. fallback is the name reported for a path that has
// none, and prefix begins the line on standard error when the dialog fails. The dialog functions
// fill the fields by position, so their order matters.
struct Spec {
    std::string title;
    std::string accept;
    std::optional<bool> multiple;
    std::optional<bool> directory;
    std::vector<Filter> filters;
    std::string fallback;
    std::string prefix;
};

Request open_request(const Caller& caller, const Spec& spec, const Text& current_folder) {
    Request r;
    r.method = "OpenFile";
    r.parent = parent_identifier(caller);
    r.title = spec.title;
    r.accept_label = spec.accept;
    r.multiple = spec.multiple;
    r.directory = spec.directory;
    r.filters = spec.filters;
    // The folder is sent as a C string, so a NUL inside would cut it short and name another
    // folder. Such a folder, like an empty one, is left out and the portal picks its own.
    if (current_folder && !current_folder->empty() && current_folder->find('\0') == std::string::npos)
        r.current_folder = *current_folder;
    return r;
}

// The chosen URIs, or, once the fault is on standard error, whether the desktop has no
// file chooser at all (the person must hear that; a cancel needs no word).
std::expected<std::vector<std::string>, bool> ask(const Request& r, std::string_view prefix) {
    auto uris = exchange(r);
    if (!uris) {
        error_line(prefix, uris.error());
        // The kind of failure is read from the start of the text, so exchange must keep
        // kNoFileChooser at the front of that message.
        return std::unexpected(uris.error().starts_with(kNoFileChooser));
    }
    return std::move(*uris);
}

// otherwise is the caller's own form of "nothing chosen": null for one file, an empty array for
// many.
Outcome no_answer(bool no_chooser, Outcome otherwise) {
    if (!no_chooser) return otherwise;
    return reject(std::string(kNoFileChooser) +
                  " Install xdg-desktop-portal-gtk (or the portal backend of your desktop) and try again.");
}

std::optional<std::string> first_path(const std::vector<std::string>& uris) {
    // Only the first URI counts. If it names no local file the result is nothing, even when others
    // follow.
    if (uris.empty()) return std::nullopt;
    return uri_to_path(uris.front());
}

std::vector<std::string> all_paths(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const auto& u : uris)
        if (auto p = uri_to_path(u)) out.push_back(std::move(*p));
    return out;
}

// One FileDialogResult (and file_type) as JSON text, the bytes as a binary part.
std::string file_json(const std::string& path, const std::string& fallback, const std::string& bytes,
                      const std::optional<std::string>& file_type, PartsWriter& parts) {
    // The path goes out through path_text and the name through lossy_utf8: the path has to lead
    // back to the file, the name is for showing.
    std::string out = "{\"path\":" + json::quote(text::path_text(path));
    out += ",\"name\":" + json::quote(text::lossy_utf8(last_component(path).value_or(fallback)));
    out += ",\"data\":" + parts.add({bytes.begin(), bytes.end()});
    if (file_type) out += ",\"file_type\":" + json::quote(*file_type);
    out += "}";
    return out;
}

// {path, name} of a file chosen to be read later.
std::string path_json(const std::string& path, const std::string& fallback) {
    return "{\"path\":" + json::quote(text::path_text(path)) +
           ",\"name\":" + json::quote(text::lossy_utf8(last_component(path).value_or(fallback))) + "}";
}

// Why a path cannot be read as a regular file, or nothing when it can.
std::optional<std::string> readable_regular_file(const std::string& path) {
    // stat comes first and opens nothing, so a FIFO is refused without waiting on it. The result
    // holds for this moment only; the file can still change before it is read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    if (::access(path.c_str(), R_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

Outcome open_one(const Caller& caller, const Spec& spec, const Text& current_folder) {
    auto uris = ask(open_request(caller, spec, current_folder), spec.prefix);
    if (!uris) return no_answer(uris.error(), answer_null());
    auto path = first_path(*uris);
    if (!path) return answer_null();
    auto bytes = read_regular_file(*path);
    // A single chosen file that cannot be read rejects the command, whereas open_many skips such a
    // file and goes on.
    if (!bytes) return reject("Failed to read file: " + bytes.error());
    PartsWriter parts;
    std::string out = file_json(*path, spec.fallback, *bytes, std::nullopt, parts);
    return std::move(parts).finish(std::move(out));
}

Outcome open_many(const Caller& caller, const Spec& spec, const Text& current_folder, bool classify_files,
                  bool paths_only = false) {
    // Asked once, so the filters shown and the later classification use the same list of endings.
    const bool flatpak = classify_files && is_flatpak();
    Spec s = spec;
    // Replaces whatever filters the caller gave.
    if (classify_files) s.filters = open_files_filters(flatpak);
    auto uris = ask(open_request(caller, s, current_folder), s.prefix);
    if (!uris) return no_answer(uris.error(), Answer::json_text("[]"));
    PartsWriter parts;
    std::string out = "[";
    bool first = true;
    for (const auto& path : all_paths(*uris)) {
        std::optional<std::string> type;
        if (classify_files) {
            // A dialog's filters do not bind the choice, so each path is classified again. Those
            // of no known type are left out, inside Flatpak without a word on standard error.
            type = classify(last_component(path).value_or(""), flatpak);
            if (!type) {
                if (!flatpak) error_line("Unsupported file type: ", text::lossy_utf8(path));
                continue;
            }
        }
        if (paths_only) {
            // The caller reads each file when it comes to it: nothing is held in between.
            if (auto fault = readable_regular_file(path)) {
                error_line("Failed to read file ", text::lossy_utf8(path) + ": " + *fault);
                continue;
            }
            if (!first) out += ",";
            // Cleared only when an entry is written: if the first file is skipped, the second
            // still starts the array without a comma.
            first = false;
            out += path_json(path, s.fallback);
            continue;
        }
        auto bytes = read_regular_file(path);
        if (!bytes) {
            error_line("Failed to read file ", text::lossy_utf8(path) + ": " + bytes.error());
            continue;
        }
        if (!first) out += ",";
        first = false;
        out += file_json(path, s.fallback, *bytes, type, parts);
    }
    out += "]";
    return std::move(parts).finish(std::move(out));
}

Outcome save(const Caller& caller, Request r, const Text& default_name, Base64Bytes data,
             const Text& current_folder, bool fresh_file) {
    // Decoded before the dialog: bad data is refused without asking for a path.
    auto decoded = std::move(data).take(base64::decode);
    if (!decoded) return reject("Failed to decode data: " + decoded.error());
    // The caller sets title and filters; the fields that all save dialogs share are filled in
    // here.
    r.method = "SaveFile";
    r.parent = parent_identifier(caller);
    r.accept_label = "Save";
    r.current_name = default_name;
    // The same rule as in open_request: an empty folder or one with a NUL is not sent.
    if (current_folder && !current_folder->empty() && current_folder->find('\0') == std::string::npos)
        r.current_folder = *current_folder;
    auto uris = ask(r, "Save dialog error: ");
    if (!uris) return no_answer(uris.error(), answer_null());
    auto path = first_path(*uris);
    if (!path) return answer_null();
    if (fresh_file) {
        // A link to an existing file gives way to the new document; its target is left
        // alone. A dangling link stays, and the write creates what it points to.
        std::error_code ec;
        if (std::filesystem::is_symlink(*path, ec) && std::filesystem::exists(*path, ec))
            std::filesystem::remove(*path, ec);
    }
    // The same write as write_pdf_file: a failed save leaves the old file whole.
    auto written = write_pdf_file(*path, Base64Bytes::of(std::move(*decoded)), /*through_links=*/!fresh_file);
    // The failed write's own outcome is passed on, so the person hears why nothing was saved.
    if (!written) return written;
    return answer(text::path_text(*path));
}

}  // namespace

// Blocks the calling thread for as long as the dialog is open, so it does not belong on the
// user-interface thread. Returns the chosen URIs, or a text for a cancel, a refusal or a lost
// portal.
std::expected<std::vector<std::string>, std::string> exchange(const Request& request) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address == nullptr) return std::unexpected("no session bus: " + take_error(err));

    GMainContext* context = g_main_context_new();
    // Pushed before the connection and the subscriptions are made, because GDBus delivers signals
    // to the context that is the thread's default at that moment. Otherwise the loop below would
    // wait on a context that gets none.
    g_main_context_push_thread_default(context);
    // A connection of our own: the answer is awaited on this thread's context alone.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);

    std::expected<std::vector<std::string>, std::string> result = std::unexpected(std::string());
    Wait wait;
    std::vector<guint> subscriptions;
    gulong closed_handler = 0;

    // Runs before every return from here on. The callbacks hold a pointer to wait on this stack,
    // so they are taken off before the connection closes, and the context is then emptied of
    // queued work before it is popped and released.
    auto done = [&] {
        for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(conn, id);
        if (closed_handler) g_signal_handler_disconnect(conn, closed_handler);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    };

    if (conn == nullptr) {
        result = std::unexpected("cannot connect to the session bus: " + take_error(err));
        done();
        return result;
    }

    // The request's path is known before the call, so the answer cannot slip past us.
    std::string sender = g_dbus_connection_get_unique_name(conn);
    // The portal builds the path from our unique name without the colon and with dots as
    // underscores: ":1.42" gives "1_42", and the path ends in "/request/1_42/" and the token.
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string handle_token = token();
    const std::string expected_path = std::string(kObject) + "/request/" + sender + "/" + handle_token;
    // Open to any sender, since the portal's unique name is known only from its reply; on_response
    // does the check.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(conn, nullptr, "org.freedesktop.portal.Request",
                                                               "Response", expected_path.c_str(), nullptr,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr));
    closed_handler = g_signal_connect(conn, "closed", G_CALLBACK(on_closed), &wait);

    GDBusMessage* call = g_dbus_message_new_method_call(kService, kObject, kInterface, request.method.c_str());
    g_dbus_message_set_body(call, g_variant_new("(ss@a{sv})", text::lossy_utf8(request.parent).c_str(),
                                                text::lossy_utf8(request.title).c_str(),
                                                options_of(request, handle_token)));
    // The -1 is the default time limit and covers only this reply, which brings the request's
    // handle. The wait for the person's choice comes later and has no limit.
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_sync(conn, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &err);
    g_object_unref(call);
    if (reply == nullptr) {
        result = std::unexpected(take_error(err));
        done();
        return result;
    }
    // An error from the portal arrives as an ordinary message; this turns it into a GError.
    if (g_dbus_message_to_gerror(reply, &err)) {
        g_object_unref(reply);
        // The portal runs but serves no FileChooser: no backend for it is installed.
        gchar* remote = g_dbus_error_get_remote_error(err);
        // Copied before take_error, which strips this name from the message and frees the error.
        const std::string name = remote ? remote : "";
        g_free(remote);
        const bool missing = name == "org.freedesktop.DBus.Error.UnknownMethod" ||
                             name == "org.freedesktop.DBus.Error.UnknownInterface" ||
                             name == "org.freedesktop.DBus.Error.UnknownObject";
        result = std::unexpected(missing ? std::string(kNoFileChooser) + " (" + take_error(err) + ")" : take_error(err));
        done();
        return result;
    }
    GVariant* body = g_dbus_message_get_body(reply);
    const gchar* portal = g_dbus_message_get_sender(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)")) || portal == nullptr) {
        g_object_unref(reply);
        result = std::unexpected(std::string("malformed portal reply"));
        done();
        return result;
    }
    // Set before the loop first runs the context. Callbacks run only there, so even an answer that
    // came ahead of the reply is checked against this name.
    wait.portal = portal;
    const gchar* handle = nullptr;
    g_variant_get(body, "(&o)", &handle);
    // The first subscription stays in place; after one answer done is set, and a second would be
    // ignored.
    if (expected_path != handle) {
        // An older portal picks its own path.
        subscriptions.push_back(g_dbus_connection_signal_subscribe(conn, nullptr, "org.freedesktop.portal.Request",
                                                                   "Response", handle, nullptr,
                                                                   G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait,
                                                                   nullptr));
    }
    // body, portal and handle point into the reply, so it is released only after their last use.
    g_object_unref(reply);
    // The portal's name filters on the signal's first argument, so other programs coming and going
    // do not wake the callback.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        wait.portal.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait, nullptr));

    while (!wait.done) g_main_context_iteration(context, TRUE);

    // Any other code, or none at all, has left its reason in fault.
    if (wait.code && *wait.code == 0) result = std::move(wait.uris);
    else result = std::unexpected(wait.fault);
    done();
    return result;
}

std::optional<std::string> uri_to_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size()) return std::nullopt;
    std::string scheme(uri.substr(0, kScheme.size()));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme != kScheme) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        std::string lower(host);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!host.empty() && lower != "localhost") return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // "file:/tmp/a" is accepted without the double slash, a relative "file:a" is not.
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path = percent_decode(rest);
    // "%00" decodes to a NUL, at which the system calls would end the path and open another file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Returns the parent window in the portal's form, or an empty string, which opens the dialog
// without a parent. Anything but a non-zero X11 window number gives the empty string.
std::string parent_identifier(const Caller& caller) {
    if (!caller.parent_window) return "";
    std::string id = caller.parent_window();
    constexpr std::string_view kX11 = "x11:";
    if (id.substr(0, kX11.size()) != kX11) return "";
    std::string_view hex = std::string_view(id).substr(kX11.size());
    if (hex.substr(0, 2) == "0x" || hex.substr(0, 2) == "0X") hex.remove_prefix(2);
    if (hex.empty()) return "";
    unsigned long long value = 0;
    for (char c : hex) {
        int v = hex_value(c);
        // Checked before the multiplication: above this limit the top hex digit would be shifted
        // out and the number would name another window.
        if (v < 0 || value > (~0ull >> 4)) return "";
        value = value * 16 + static_cast<unsigned>(v);
    }
    if (value == 0) return "";
    char out[32];
    // Written anew from the number, so spellings become one: "x11:0X00A" and "x11:a" both give
    // "x11:0xa".
    std::snprintf(out, sizeof out, "x11:0x%llx", value);
    return out;
}

// Goes by the name alone, never the content. Nothing is returned for a name without an ending, for
// ".pdf" with its only dot in front, or for an unknown ending.
std::optional<std::string> classify(std::string_view name, bool flatpak) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string ext = text::to_lower(text::lossy_utf8(name.substr(dot + 1)));
    if (ext == "pdf") return "pdf";
    for (const char* e : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"})
        if (ext == e) return "image";
    for (const char* e : {"docx", "xlsx", "csv", "txt", "md"})
        if (ext == e) return "document";
    // Outside Flatpak these endings count as documents too; inside it a ".doc" file has no type
    // and open_many drops it.
    if (!flatpak)
        for (const char* e : {"doc", "odt", "rtf", "xls", "ods", "ppt", "pptx", "odp"})
            if (ext == e) return "document";
    return std::nullopt;
}

Outcome choose_folder_dialog(const Caller& caller, const Text& current_folder, const Text& title) {
    Spec spec{title.value_or("Select Folder"), "Select", std::nullopt, true, {}, "", "Folder dialog error: "};
    auto uris = ask(open_request(caller, spec, current_folder), spec.prefix);
    // Null for a missing file chooser as well; ask has already put the fault on standard error.
    if (!uris) return answer_null();
    auto path = first_path(*uris);
    if (!path) return answer_null();
    return answer(text::lossy_utf8(*path));
}

Outcome open_pdf_dialog(const Caller& caller, const Text& current_folder) {
    return open_one(caller, {"Open PDF", "Open", false, std::nullopt, open_pdf_filters(), "Untitled.pdf",
                             "File dialog error: "},
                    current_folder);
}

Outcome open_pdfs_dialog(const Caller& caller, const Text& current_folder, bool paths_only) {
    // With paths_only each file is checked but not read, so a large choice does not fill the
    // memory.
    return open_many(caller, {"Select PDF Files", "Open", true, std::nullopt, {pdf_filter("PDF")}, "Untitled.pdf",
                              "File dialog error: "},
                     current_folder, false, paths_only);
}

Outcome open_files_dialog(const Caller& caller, const Text& current_folder) {
    // The filters stay empty here because open_many, told to classify, builds them itself.
    return open_many(caller, {"Select Files to Add", "Add", true, std::nullopt, {}, "Untitled", "File dialog error: "},
                     current_folder, true);
}

Outcome open_image_dialog(const Caller& caller, const Text& current_folder) {
    return open_one(caller, {"Select Image", "Open", false, std::nullopt,
                             {images_filter("Image", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp", "*.webp"})},
                             "image", "File dialog error: "},
                    current_folder);
}

Outcome open_certificate_dialog(const Caller& caller, const Text& current_folder) {
    return open_one(caller, {"Select Certificate", "Open", false, std::nullopt,
                             {globs("Certificate", {"*.p12", "*.pfx"})}, "certificate", "Open dialog error: "},
                    current_folder);
}

Outcome open_images_dialog(const Caller& caller, const Text& current_folder) {
    return open_many(caller, {"Select Images", "Add", true, std::nullopt, {images_filter("Images", kPictureGlobs)},
                              "image", "File dialog error: "},
                     current_folder, false);
}

Outcome save_pdf_dialog(const Caller& caller, const Text& default_name, Base64Bytes data,
                        const Text& current_folder) {
    Request r;
    r.title = "Save PDF";
    r.filters = {pdf_filter("PDF")};
    // The last argument marks a new document: a link at the chosen path that leads to an existing
    // file is replaced rather than written through.
    return save(caller, std::move(r), default_name, std::move(data), current_folder, true);
}

Outcome save_file_dialog(const Caller& caller, const Text& default_name, const std::string& filter_name,
                         const std::vector<std::string>& extensions, Base64Bytes data,
                         const Text& current_folder) {
    Request r;
    r.title = "Save File";
    Filter f{filter_name, {}};
    // Extensions come without their dot: "csv" gives "*.csv".
    for (const auto& e : extensions) f.patterns.emplace_back(0, "*." + e);
    // The portal refuses a filter without patterns, and with it the whole dialog: with no
    // extensions the dialog offers every file instead.
    if (!f.patterns.empty()) r.filters = {f};
    // Here the write goes through a link at the chosen path, so the link stays and its target gets
    // the data.
    return save(caller, std::move(r), default_name, std::move(data), current_folder, false);
}

}  // namespace brevane::shell::portal
