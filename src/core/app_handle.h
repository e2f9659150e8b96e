#pragma once

// What commands and handlers may ask of the running application. The shell
// implements it over GTK; tests use a recording fake. Every method must be
// called on the main thread unless it says otherwise.

#include <nlohmann/json.hpp>
#include <string>

#include "core/state_map.h"

namespace app_lib {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Ends the run loop; the Exit run event is delivered before the process ends.
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the same executable, without
  // the Exit run event.
  virtual void restart() = 0;
  // Emits an event to every webview's page bridge. Any thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The same with the payload already written as JSON text, for payloads whose
  // key order is part of their contract (nlohmann::json sorts keys).
  virtual void emit_text(const std::string& event, const std::string& payload_json) {
    emit(event, nlohmann::json::parse(payload_json));
  }
  // Sends one message to a page channel of the main webview. Any thread.
  virtual void send_channel(uint64_t channel_id, const nlohmann::json& message) = 0;
  // The application configuration directory (created on demand), or "".
  virtual std::string config_dir() = 0;
  virtual std::string version() = 0;
  virtual StateMap& states() = 0;
};

}  // namespace app_lib
