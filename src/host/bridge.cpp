// The page side of the command and event bridge, injected into our top frame
// before any of the page's own scripts.
#include <string>

#include "src/host/app_impl.hpp"

namespace brevane::host {

namespace {

// User scripts run on whatever the top frame loads, hence the check of the location first. emit
// walks a copy of the handlers, so one may call listen or unlisten while it runs; a handler
// removed that way is still called in the current round, and one that throws does not stop the
// rest.
constexpr const char* kBridge = R"JS((() => {
  if (location.protocol !== 'brevane:' || location.host !== 'localhost') return;
  const token = '@TOKEN@';
  const handlers = new Map();
  let next = 1;
  const hub = Object.freeze({
    token,
    listen(event, handler) {
      const id = next++;
      handlers.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      handlers.delete(id);
    },
    listening(event) {
      for (const entry of handlers.values()) if (entry.event === event) return true;
      return false;
    },
    emit(event, payload) {
      for (const entry of [...handlers.values()]) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.defineProperty(window, '__BREVANE__', { value: hub, writable: false, configurable: false });
})();)JS";

}  // namespace

WebKitUserScript* bridge_script(const std::string& token) {
    std::string source = kBridge;
    // The placeholder is 7 characters long and stands inside single quotes, so the token must hold
    // no quote, backslash or newline.
    source.replace(source.find("@TOKEN@"), 7, token);
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace brevane::host
