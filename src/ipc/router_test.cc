/*
 * Drives the router with fakes for the application, the environment and the responder, so queued
 * work runs only when a test asks for it. Messages go in through handle_message with a valid
 * token, pass the real sender check, parsing and validation, and end as an answer recorded in the
 * responder. The tests cover registration, answers and exceptions from workers, completion order,
 * the single answer, and plug-in dispatch.
 */
#include "ipc/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/fake_app.h"
#include "testing/fake_env.h"

namespace app_lib {
namespace {

using testing::FakeApp;
using testing::FakeEnv;
using testing::RecordingResponder;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A router holding only the commands each test adds.
class BareRouterTest : public ::testing::Test {
 protected:
  BareRouterTest() : router(env, app, kToken) {}

  // Sends the arguments as text, so they are parsed as a page's would be, then runs the queued
  // work so that the caller can read the answer at once.
  std::shared_ptr<RecordingResponder> call(const std::string& cmd, nlohmann::json args) {
    auto r = std::make_shared<RecordingResponder>();
    router.handle_message({{"token", kToken}, {"cmd", cmd}, {"args", args.dump()}}, "main", r);
    env.run_all();
    return r;
  }

  // The router keeps references to env and app, so it is declared last: built after them and
  // destroyed before them.
  FakeEnv env;
  FakeApp app;
  Router router;
};

TEST_F(BareRouterTest, RefusesTwiceRegisteredNamesAndMissingHandlers) {
  auto noop = [](CommandCall& call) { call.reply.resolve(nullptr); };
  router.add({"quit_ack", CommandMode::kSync, {}, noop});
  EXPECT_THROW(router.add({"quit_ack", CommandMode::kAsync, {}, noop}), std::logic_error);
  EXPECT_THROW(router.add({"", CommandMode::kSync, {}, noop}), std::logic_error);
  EXPECT_THROW(router.add({"quit_now", CommandMode::kSync, {}, nullptr}), std::logic_error);
  // The three refused registrations must leave the table as it was, holding just the first
  // command.
  EXPECT_EQ(router.names(), std::vector<std::string>{"quit_ack"});
  EXPECT_TRUE(call("quit_ack", nlohmann::json::object())->answer.ok);  // the first one stays
}

// Run on the pool, the worker's exception becomes the answer `on_throw`
// makes of it; the default names the command.
TEST_F(BareRouterTest, PoolWorkersAnswerThroughTheirReply) {
  router.add({"fs_read_dir", CommandMode::kAsync, {{"path", ArgType::kPath}}, [](CommandCall& call) {
                run_on_pool(
                    call,
                    [](Env&, const Args& a, const Reply& reply) {
                      if (a.string("path") == "/boom") throw std::runtime_error("boom");
                      reply.resolve(a.string("path"));
                    },
                    [](const std::string& command, const std::string& what) {
                      return nlohmann::json{{"error_type", "task_failed"}, {"message", command + ": " + what}};
                    },
                    Lane::kFiles);
              }});
  EXPECT_EQ(call("fs_read_dir", {{"path", "/v"}})->answer.value, "/v");
  // The worker throws before it answers, so the reply is still unclaimed and the record built by
  // the second lambda becomes the rejection.
  auto failed = call("fs_read_dir", {{"path", "/boom"}});
  EXPECT_FALSE(failed->answer.ok);
  EXPECT_EQ(failed->answer.value, (nlohmann::json{{"error_type", "task_failed"}, {"message", "fs_read_dir: boom"}}));
  EXPECT_EQ(failed_message("fs_read_dir", "boom"), "fs_read_dir failed: boom");
}

TEST_F(BareRouterTest, AsyncCommandsAnswerInCompletionOrder) {
  std::vector<std::string> order;
  auto slow_then_fast = [](CommandCall& call) {
    run_blocking(call, [](Env&, const Args& a) -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json(a.string("path")); });
  };
  router.add({"fs_path_exists", CommandMode::kAsync, {{"path", ArgType::kPath}}, slow_then_fast});
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<RecordingResponder>();
  // Both responders write to one shared list, which is how the order of answers across two calls
  // becomes visible.
  first->order = second->order = &order;
  first->label = "first";
  second->label = "second";
  router.handle_message({{"token", kToken}, {"cmd", "fs_path_exists"}, {"args", R"({"path":"/1"})"}}, "main", first);
  router.handle_message({{"token", kToken}, {"cmd", "fs_path_exists"}, {"args", R"({"path":"/2"})"}}, "main", second);
  EXPECT_FALSE(first->answer.settled);  // async: nothing ran inside the router call
  // Runs both handlers, and each only queues its worker; that is why two blocking tasks are
  // pending and neither call is answered yet.
  env.run_async();
  ASSERT_EQ(env.pending_blocking(), 2u);
  env.run_blocking_at(1);  // the second call's worker finishes first
  env.run_blocking();
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
  // Finishing out of order must not mix up the calls: the first still gets the path from its own
  // arguments.
  EXPECT_EQ(first->answer.value, "/1");
}

TEST_F(BareRouterTest, AnswersOnceAndTurnsExceptionsIntoErrors) {
  router.add({"fs_dir_exists", CommandMode::kAsync, {{"path", ArgType::kPath}}, [](CommandCall& call) {
                // The first answer claims the reply, so the second is dropped: the responder
                // counts 1 answer and keeps true.
                call.reply.resolve(true);
                call.reply.resolve(false);
              }});
  auto r = call("fs_dir_exists", {{"path", "/x"}});
  EXPECT_EQ(r->answers, 1);
  EXPECT_EQ(r->answer.value, true);

  router.add({"fs_file_exists", CommandMode::kAsync, {{"path", ArgType::kPath}}, [](CommandCall& call) {
                // The handler has already returned when this throws, so the catch in run_on_pool
                // makes the rejection, not the one around the handler.
                run_blocking(call, [](Env&, const Args&) -> Result<nlohmann::ordered_json> { throw std::runtime_error("boom"); });
              }});
  auto failed = call("fs_file_exists", {{"path", "/x"}});
  EXPECT_FALSE(failed->answer.ok);
  EXPECT_EQ(failed->answer.value, "fs_file_exists failed: boom");
}

TEST_F(BareRouterTest, PluginCommandsBypassTheTable) {
  std::string seen;
  // No command is registered in this test, so an answer can come only from this dispatcher. It
  // receives the whole name, with the "plugin:" prefix still on.
  router.set_plugin_dispatch([&](const IpcMessage& m, const std::string&, Reply reply) {
    seen = m.command;
    reply.resolve(nullptr);
  });
  EXPECT_TRUE(call("plugin:app|version", nlohmann::json::object())->answer.ok);
  EXPECT_EQ(seen, "plugin:app|version");
}

}  // namespace
}  // namespace app_lib
