// The brevane:// scheme: embedded assets for every path, and commands posted by the
// page's bridge to /__cmd/<name>.
#include <libsoup/soup.h>

#include <cstring>
#include <memory>

#include "src/host/app_impl.hpp"
#include "src/host/assets.hpp"
#include "src/host/command_request.hpp"

namespace brevane::host {

namespace {

constexpr std::string_view kCommandPrefix = "/__cmd/";

// Answers the request with one complete body held in memory. The string moves to the heap and the
// GBytes wraps its storage without a copy; the free function deletes it when the last reference
// goes, which can be after this returns, as the stream holds the bytes too. The unrefs at the end
// give up only the references taken here.
void finish(WebKitURISchemeRequest* request, guint status, const char* content_type, std::string body,
            const std::string* policy = nullptr) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page reads the type from the headers: set_content_type alone does not reach fetch().
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The text goes out as a quoted JSON string, so a caller can parse a refusal like any other JSON
// answer.
void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view text) {
    finish(request, status, "application/json", json::quote(text));
}

void serve_asset_request(Application::Impl& app, WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        finish_text(request, 405, "Only GET requests are served here.");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(*app.context.assets, path ? path : "");
    if (!asset) {
        finish(request, 404, "text/plain", "not found");
        return;
    }
    // Only the body is moved out; the type and policy pointers refer into asset, which lives until
    // finish returns.
    finish(request, 200, asset->content_type.c_str(), std::move(asset->body),
           asset->policy ? &*asset->policy : nullptr);
}

// The request body as the stream gives it, read straight into where it is kept.
BodyReader body_reader(GInputStream* stream) {
    // The reader borrows the stream and must not be called after its owner drops it. With no
    // stream it reports the end at once, so the JSON form yields an empty text and the parts form
    // is refused for lacking its lengths. A count of 0 from GIO also means the end and passes
    // through as it is.
    return [stream](char* into, std::size_t size) -> std::expected<std::size_t, std::string> {
        if (!stream) return 0;
        GError* e = nullptr;
        gssize n = g_input_stream_read(stream, into, size, nullptr, &e);
        if (n < 0) {
            std::string text = e ? e->message : "unknown error";
            if (e) g_error_free(e);
            return std::unexpected(std::move(text));
        }
        return static_cast<std::size_t>(n);
    };
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Maps a command's outcome to a response. An error becomes a 400 with its compact JSON. Raw bytes
// are sent whatever the caller accepts, while parts are framed only for a caller that asked for
// them and otherwise go out as the JSON that as_json gives.
void finish_outcome(WebKitURISchemeRequest* request, shell::Outcome outcome, bool answer_parts) {
    if (!outcome) {
        finish(request, 400, "application/json", json::write_compact(outcome.error()));
        return;
    }
    using Form = shell::Answer::Form;
    if (outcome->form == Form::Raw) {
        finish(request, 200, "application/octet-stream", as_text(outcome->bytes));
    } else if (outcome->form == Form::Parts && answer_parts) {
        // A lone part is sent bare, with no line of lengths; the content type tells the caller
        // which of the two forms it received.
        if (outcome->is_one_part()) {
            finish(request, 200, "application/octet-stream", as_text(outcome->parts[0].bytes));
            return;
        }
        std::vector<std::vector<std::uint8_t>> parts;
        parts.reserve(outcome->parts.size());
        for (auto& p : outcome->parts) parts.push_back(std::move(p.bytes));
        finish(request, 200, std::string(kPartsType).c_str(), frame_parts(outcome->json, parts));
    } else if (outcome->form == Form::Parts) {
        finish(request, 200, "application/json", outcome->as_json());
    } else {
        finish(request, 200, "application/json", std::move(outcome->json));
    }
}

// Checks the caller, then the method, then that the dispatcher exists, and reads the whole body
// before handing the call over; the answer comes through call.reply. Each early return has
// finished the request first, since one left unfinished would keep the page waiting.
void serve_command(Application::Impl& app, WebKitURISchemeRequest* request, std::string_view path) {
    // Only the bridge of our own page in the main window may call commands: another
    // view, another origin, or a request without the page's token is refused.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    RequestHead head;
    head.token = headers ? soup_message_headers_get_one(headers, "X-Brevane-Token") : nullptr;
    head.content_type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    // Repeated Accept headers come back joined by commas in one string, the shape accepts_parts
    // searches.
    head.accept = headers ? soup_message_headers_get_list(headers, "Accept") : nullptr;
    // The token itself is checked again where the body is read, before any of it is.
    if (!app.is_own_page(view) || (origin && std::string_view(origin) != kOrigin) || !same_token(head.token, app.token)) {
        finish_text(request, 403, "Commands are accepted only from the program's own page.");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::strcmp(method, "POST") != 0) {
        finish_text(request, 405, "Commands must be sent with POST.");
        return;
    }
    if (!app.dispatcher) {
        finish_text(request, 503, "The program is still starting.");
        return;
    }
    // "/__cmd/open_url" loses the 7 characters of the prefix and leaves "open_url". Escapes are
    // decoded after the cut.
    std::string name = decode_path(path.substr(kCommandPrefix.size()));
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    auto body = read_command_request(head, app.token, body_reader(stream));
    // The stream came with a reference that is ours to drop. The reader made from it is finished
    // by now, and body holds its own copies of the bytes.
    if (stream) g_object_unref(stream);
    if (!body) {
        const auto& r = body.error();
        finish_text(request, r.status, r.status == 403 ? r.text : "Could not read the arguments of command " + name + ": " + r.text);
        return;
    }

    // The answer may come after this handler has returned, so the request is kept alive by a
    // reference of our own. Either the clean-up of the Reply drops it, or the branch at the end
    // when the dispatcher does not take the call.
    g_object_ref(request);
    shell::Call call;
    call.name = name;
    call.payload = std::move(body->json);
    call.parts = std::move(body->parts);
    call.caller.web_view = view;
    // Read here, on the main thread; tasks ask for it from their own threads.
    call.caller.parent_window = [id = app.parent_window_id()] { return id; };
    // The flag is captured as a shared pointer and app is not captured at all, so a reply that
    // comes late on a task's thread can still read the flag after the Impl is gone.
    call.reply = [request, serving = app.serving, answer_parts = body->answer_parts](shell::Outcome outcome) {
        // After the loop the request is left as it is: the process is ending.
        if (!serving->load()) return;
        // Carries the outcome to the main context. GLib runs the function at once when the calling
        // thread owns that context and queues it otherwise, so the data must live on the heap
        // until the destroy function runs.
        struct Reply {
            WebKitURISchemeRequest* request;
            shell::Outcome outcome;
            bool answer_parts;
        };
        // The answer is finished on the main thread, whichever thread produced it.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Reply*>(data);
                finish_outcome(r->request, std::move(r->outcome), r->answer_parts);
                // The source must run just once: the outcome has been moved from, and a request
                // can be finished only once.
                return G_SOURCE_REMOVE;
            },
            new Reply{request, std::move(outcome), answer_parts},
            [](gpointer data) {
                // Called by GLib after the function above, so the request stays referenced until
                // its answer has been handed over.
                auto* r = static_cast<Reply*>(data);
                g_object_unref(r->request);
                delete r;
            });
    };
    // A false result means the name was not taken, so the request is answered here and the
    // reference from above is given back by hand.
    if (!app.dispatcher->invoke(std::move(call))) {
        finish_text(request, 400, "Command " + name + " not found");
        g_object_unref(request);
    }
}

}  // namespace

void register_scheme(Application::Impl& app) {
    webkit_web_context_register_uri_scheme(
        app.web_context, std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            // The scheme is registered with a bare pointer and no destroy function, so the Impl
            // must outlive every request the web context can still deliver.
            auto& app = *static_cast<Application::Impl*>(data);
            const char* path = webkit_uri_scheme_request_get_path(request);
            std::string_view p = path ? path : "";
            if (p.substr(0, kCommandPrefix.size()) == kCommandPrefix) serve_command(app, request, p);
            else serve_asset_request(app, request);
        },
        &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    // A secure scheme is not treated as insecure content by WebKit, and the CORS registration lets
    // requests to it take part in cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

}  // namespace brevane::host
