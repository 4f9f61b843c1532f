// What every named command shares: its answer forms, execution kinds and the
// handles the dispatcher injects.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace brevane::pdf {
class MarkSession;
}

namespace brevane::sharing {
class Sharing;
}

namespace brevane::shell {

using Bytes = std::vector<std::uint8_t>;

// Document bytes of a command that older callers send as Base64 text: the page's bridge sends
// them as a binary part instead. The text is decoded where the command reads it, so each
// command keeps its own error text for bad Base64.
struct Base64Bytes {
    std::optional<std::string> text;
    Bytes bytes;

    Base64Bytes() = default;
    Base64Bytes(std::string base64) : text(std::move(base64)) {}
    Base64Bytes(std::string_view base64) : text(std::string(base64)) {}
    Base64Bytes(const char* base64) : text(std::string(base64)) {}
    static Base64Bytes of(Bytes b) {
        Base64Bytes d;
        d.bytes = std::move(b);
        return d;
    }

    // The bytes, decoded by `decode` when they came as text; its error passes through.
    template <class Decode>
    std::expected<Bytes, std::string> take(Decode decode) && {
        if (!text) return std::move(bytes);
        auto decoded = decode(std::string_view(*text));
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return std::move(*decoded);
    }
};

// A successful answer: compact JSON text, raw bytes for the few commands that always
// answer whole documents as binary data, or JSON with binary parts. In the last form the
// JSON holds {"$part": i} where each part goes; a caller that reads parts gets them as
// binary, any other caller gets JSON with each part written in its older text form.
struct Answer {
    enum class Form { Json, Raw, Parts };
    enum class Legacy { Numbers, Base64 };  // how a part is written for a JSON-only caller
    struct Part {
        std::vector<std::uint8_t> bytes;
        Legacy legacy = Legacy::Numbers;
    };
    Form form = Form::Json;
    std::string json = "null";
    std::vector<std::uint8_t> bytes;
    std::vector<Part> parts;

    static Answer of(const json::Value& v);
    static Answer json_text(std::string compact);
    static Answer raw(std::vector<std::uint8_t> bytes);
    static Answer with_parts(std::string compact, std::vector<Part> parts);

    // The answer as JSON text, parts written in their older forms (not for Raw).
    std::string as_json() const;
    // One part standing for the whole answer.
    bool is_one_part() const;
};

// Builds an answer's JSON text with binary parts in it.
class PartsWriter {
public:
    // The marker to put where the bytes go.
    std::string add(std::vector<std::uint8_t> bytes, Answer::Legacy legacy = Answer::Legacy::Numbers);
    Answer finish(std::string compact) && { return Answer::with_parts(std::move(compact), std::move(parts_)); }

private:
    std::vector<Answer::Part> parts_;
};

// The rejection value is a JSON string (an English text) or a record (sharing failures).
using Outcome = std::expected<Answer, json::Value>;

inline Outcome reject(std::string text) { return std::unexpected(json::Value(std::move(text))); }
inline Outcome answer(const json::Value& v) { return Answer::of(v); }
inline Outcome answer_null() { return Answer{}; }
// Bytes as one binary part (a JSON array of numbers for JSON-only callers).
Outcome answer_bytes(std::vector<std::uint8_t> bytes);

// Keeps `held` until the answer of the command running on this thread has been sent, then lets
// it go: tearing down a long document read for the command takes tens of milliseconds nobody
// needs to wait for. Outside a command it is let go at once.
void keep_until_answered(std::shared_ptr<void> held);
// Runs `work` once the answer of the command running on this thread has been sent (at once
// outside a command): for tidying whose outcome the answer does not depend on. It must not throw.
void after_answered(std::function<void()> work);
Outcome answer_bytes(std::span<const std::uint8_t> bytes);
// Bytes as a JSON array of numbers, written directly: documents can be large.
std::string bytes_json(std::span<const std::uint8_t> bytes);

enum class Kind {
    Sync,      // on the user-interface thread, before the call returns
    Task,      // on the pool; may wait
    Blocking,  // on the pool; its failure answers by JoinFailure
};

// What a command answers when its work fails outside its own error handling.
enum class JoinFailure {
    TaskFailed,        // "Task failed: " + description
    RepairTaskFailed,  // "Repair task failed: " + description
    False,             // success, false
    EmptyList,         // success, []
    DefaultAppOther,   // success, the status of kind "other"
    ShareInternal,     // the sharing failure with key "share.err.internal"
};

// Events to the page, from any thread.
class Events {
public:
    virtual ~Events() = default;
    virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

// The window whose page made the call.
struct Caller {
    void* web_view = nullptr;                     // opaque to the shell
    std::function<std::string()> parent_window;   // "x11:<hex id>" or ""
};

// Application state the dispatcher hands to the commands that ask for it.
struct AppState {
    Events* events = nullptr;
    bool automation = false;
    // Brings the window "main" forward (out of the minimised state, shown, focused).
    // Called from any thread: it only posts requests to the event loop.
    std::function<void()> present_window;
    // The page-content edit session, made empty before the application is built.
    pdf::MarkSession* marks = nullptr;
    // The sharing controller, created and attached by the setup hook.
    std::shared_ptr<sharing::Sharing> sharing;
};

struct Context {
    std::string_view command;
    const Caller& caller;
    AppState& state;
};

}  // namespace brevane::shell
