/*
 * Builds the JavaScript text that links the page and the host. The bridge script gives the page
 * its calls to the host, and the dispatch builders write short calls back into that bridge, which
 * do nothing where it is not installed. The opener script sends links through the same bridge.
 * Names and the token are written as JSON strings, so a quote in them cannot end the literal
 * early, while payloads are pasted in as they come.
 */
#include "ipc/init_scripts.h"

#include <nlohmann/json.hpp>

namespace app_lib {

// The script leaves without a trace if the bridge exists or the page has no `ipc` handler.
// `dispatch` walks a copy of the listener set, so a listener may remove itself during delivery,
// and one that throws does not stop the rest.
std::string bridge_init_script(const std::string& launch_token) {
  std::string script = R"JS((function () {
  if (window.__PELLIMAR_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = @TOKEN@;
  var parse = JSON.parse, stringify = JSON.stringify;
  var listeners = new Map();
  var channels = new Map();
  var nextChannel = 1;
  function invoke(cmd, args) {
    // The arguments travel as one JSON text beside the token and the name:
    // the host checks the sender without parsing, a note's content is
    // escaped once here and parsed once by the host, off its main thread.
    var text;
    try { text = stringify(args === undefined ? {} : args); }
    catch (e) { return Promise.reject("invalid args for command `" + cmd + "`: " + e); }
    if (typeof text !== "string") text = "{}";
    return post([token, String(cmd), text]).then(parse, function (e) {
      // The host rejects with its error value's JSON text; anything else is
      // WebKit's own failure and passes as it came.
      var value;
      try { value = parse(e && e.message); } catch (_) { throw e; }
      throw value;
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { fn: fn };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function channel(onMessage) {
    var id = nextChannel++;
    channels.set(id, onMessage);
    return Object.freeze({ id: id, toJSON: function () { return { __channel__: id }; } });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry.fn(payload); } catch (e) { console.error("[bridge] listener of " + event + " failed", e); }
    });
  }
  function dispatchChannel(id, message) {
    var fn = channels.get(id);
    if (fn) { try { fn(message); } catch (e) { console.error("[bridge] channel handler failed", e); } }
  }
  Object.defineProperty(window, "__PELLIMAR_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, channel: channel,
                           __dispatch: dispatch, __dispatchChannel: dispatchChannel }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";
  std::string token_json = nlohmann::json(launch_token).dump();
  // The marker stands unquoted in the script because dump() brings the quotes: a token ab gives
  // `var token = "ab";`. 7 is the marker's length; without the marker, find gives npos and replace
  // throws.
  script.replace(script.find("@TOKEN@"), 7, token_json);
  return script;
}

std::string platform_init_script(const std::string& global_name, bool value) {
  // Quoted once and used both for the `in` test and as the property name. The test matters because
  // redefining a non-configurable property with another value throws in the page.
  const std::string n = nlohmann::json(global_name).dump();
  return "if (!(" + n + " in window)) { Object.defineProperty(window, " + n + ", { value: " +
         (value ? "true" : "false") + ", writable: false, configurable: false }); }";
}

// The default action is cancelled only after every test has passed, so plain links, other schemes
// and clicks the page already handled keep their usual course. The bridge is looked up at click
// time, so this script may run before or after the bridge script.
std::string opener_init_script() {
  return R"JS((function () {
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    var outward = a.target === "_blank" || e.ctrlKey || e.shiftKey;
    if (!outward || !/^(https?|mailto|tel):$/.test(url.protocol)) return;
    e.preventDefault();
    if (window.__PELLIMAR_IPC__) window.__PELLIMAR_IPC__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (err) { console.warn("[opener] could not open the link", err); });
  });
})();)JS";
}

// `payload_json` must be complete JSON text, `null` when there is nothing to send: an empty string
// would leave a syntax error after the comma.
std::string event_dispatch_script(const std::string& event, const std::string& payload_json) {
  return "window.__PELLIMAR_IPC__ && window.__PELLIMAR_IPC__.__dispatch(" +
         nlohmann::json(event).dump() + ", " + payload_json + ");";
}

// The id is written as a bare number because the bridge's Map is keyed by numbers; "7" would not
// find channel 7. An unknown id is ignored.
std::string channel_dispatch_script(uint64_t channel_id, const std::string& message_json) {
  return "window.__PELLIMAR_IPC__ && window.__PELLIMAR_IPC__.__dispatchChannel(" +
         std::to_string(channel_id) + ", " + message_json + ");";
}

}  // namespace app_lib
