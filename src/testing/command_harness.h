#pragma once

// A router with the whole command table over a FakeEnv and a FakeApp, for
// command tests: call() sends a message as the main page's bridge would and
// drains every queue.

#include <memory>
#include <string>

#include "app/command_table.h"
#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/git_system.h"

namespace app_lib::testing {

class CommandHarness {
 public:
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

  CommandHarness() : router(env, app, kToken) { register_commands(router, git.parts()); }

  Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
              const std::string& webview = "main") {
    auto r = send(command, args, webview);
    env.run_all();
    return r->answer;
  }
  // Sends without draining the queues.
  std::shared_ptr<RecordingResponder> send(const std::string& command, const nlohmann::json& args,
                                           const std::string& webview = "main") {
    auto r = std::make_shared<RecordingResponder>();
    router.handle_message({{"token", kToken}, {"cmd", command}, {"args", args.dump()}}, webview, r);
    return r;
  }

  TestGitSystem git;
  FakeEnv env;
  FakeApp app;
  Router router;
};

}  // namespace app_lib::testing
