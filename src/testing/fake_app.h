#pragma once

// A recording AppHandle and Responders for router and command tests.

#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "ipc/router.h"

namespace app_lib::testing {

class FakeApp : public AppHandle {
 public:
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    events.emplace_back(event, payload);
  }
  void send_channel(uint64_t id, const nlohmann::json& message) override {
    channel_messages.emplace_back(id, message);
  }
  std::string config_dir() override { return config; }
  std::string version() override { return "0.1.12"; }
  StateMap& states() override { return state_map; }

  std::vector<int> exits;
  int restarts = 0;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<uint64_t, nlohmann::json>> channel_messages;
  std::string config = "/config";
  StateMap state_map;
};

struct Answer {
  bool settled = false;
  bool ok = false;
  nlohmann::json value;
};

// Records the one answer a call receives (and counts extra ones).
class RecordingResponder : public Responder {
 public:
  void resolve(const nlohmann::json& v) override { record(true, v); }
  void reject(const nlohmann::json& e) override { record(false, e); }
  Answer answer;
  int answers = 0;
  std::vector<std::string>* order = nullptr;  // optional shared completion log
  std::string label;

 private:
  void record(bool ok, const nlohmann::json& v) {
    ++answers;
    answer = {true, ok, v};
    if (order) order->push_back(label);
  }
};

// Keeps the answer's text as the page receives it (answers sent as ready JSON
// text included), for checks of exact key order and wording.
class TextResponder : public Responder {
 public:
  void resolve(const nlohmann::json& v) override { record(true, v.dump()); }
  void resolve_json_text(const std::string& text) override { record(true, text); }
  void reject(const nlohmann::json& e) override { record(false, e.dump()); }
  bool ok = false;
  int answers = 0;
  std::string text;

 private:
  void record(bool good, std::string t) {
    ok = good;
    text = std::move(t);
    ++answers;
  }
};

}  // namespace app_lib::testing
