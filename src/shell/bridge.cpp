#include "shell/bridge.h"

namespace shell {

std::string_view bridge_script() {
    // Captures the message handler before the page's own scripts run, so the page cannot
    // swap it; every invoke settles: the shell answers each message exactly once, and a
    // message that cannot even be posted (a value that does not clone) rejects at once.
    static constexpr std::string_view script = R"JS((() => {
  if (window.__VELMORIAN__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.velmorian;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const text = (e) => (e && typeof e.message === 'string') ? e.message : String(e);
  const invoke = (cmd, args) => {
    // The message is one JSON text: whatever the page passes, the shell gets plain JSON (values
    // JSON cannot carry are dropped the way JSON.stringify drops them) or the call rejects here.
    let pending;
    try {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const message = raw ? { cmd: String(cmd), raw: true }
                          : { cmd: String(cmd), args: args === undefined ? {} : args };
      pending = post(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(text(e));
    }
    return Promise.resolve(pending).then((reply) => {
      const r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'ok')) return r.ok;
      throw r.err;
    }, (e) => { throw text(e); });
  };
  const listen = (event, fn) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { fn };
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.fn({ event, payload }); } catch (e) { console.error('[bridge]', e); }
    }
  };
  const deliverAll = (event, payloads) => {
    for (const payload of payloads) deliver(event, payload);
  };
  Object.defineProperty(window, '__VELMORIAN__', {
    value: Object.freeze({ invoke, listen, __deliver: deliver, __deliver_all: deliverAll }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
    return script;
}

std::string compositing_script(bool accelerated) {
    // Document-start scripts run as the parser inserts the root element.
    return std::string("document.documentElement.dataset.compositing = '") +
           (accelerated ? "accelerated" : "plain") + "';";
}

std::string reply_envelope(const Reply& reply) {
    // All ASCII, characters beyond it as escapes: the engine keeps a reply's text (on our side
    // until it next collects, which in this process may be never) at one byte a character, and
    // a single character beyond Latin-1 would make it two for the whole text (a long server
    // list's reply was 4 MB instead of 2).
    const auto dump = [](const auto& value) {
        return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    if (reply) return "{\"ok\":" + dump(*reply) + "}";
    return "{\"err\":" + dump(nlohmann::json(reply.error())) + "}";
}

namespace {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string event_script(std::string_view event, const Payload& payload) {
    return "window.__VELMORIAN__ && window.__VELMORIAN__.__deliver(" +
           json_text(std::string(event)) + ", " + json_text(payload) + ");";
}

std::string events_script(std::string_view event, std::span<const Payload> payloads) {
    std::string list;
    for (const auto& payload : payloads) list += (list.empty() ? "" : ",") + json_text(payload);
    return "window.__VELMORIAN__ && window.__VELMORIAN__.__deliver_all(" +
           json_text(std::string(event)) + ", [" + list + "]);";
}

}  // namespace shell
