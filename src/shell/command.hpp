// What every named command shares: its answer forms, execution kinds and the
// handles the dispatcher injects.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// A successful answer: compact JSON text, or raw bytes for the few commands that
// answer whole documents as binary data.
struct Answer {
    enum class Form { Json, Raw };
    Form form = Form::Json;
    std::string json = "null";
    std::vector<std::uint8_t> bytes;

    static Answer of(const json::Value& v);
    static Answer json_text(std::string compact);
    static Answer raw(std::vector<std::uint8_t> bytes);
};

// The rejection value is a JSON string (an English text) or a record (sharing failures).
using Outcome = std::expected<Answer, json::Value>;

inline Outcome reject(std::string text) { return std::unexpected(json::Value(std::move(text))); }
inline Outcome answer(const json::Value& v) { return Answer::of(v); }
inline Outcome answer_null() { return Answer{}; }
// Bytes as a JSON array of numbers, written directly: documents can be large.
Outcome answer_bytes(std::span<const std::uint8_t> bytes);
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
