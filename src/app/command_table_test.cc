/*
 * Drives the command router with the whole command table registered, on a fake environment and
 * application, and checks which calls are carried out, which are refused and with what text.
 * Messages go in through handle_message or handle_raw_message, queued work runs in env.run_all,
 * and the answer is read from a RecordingResponder. Effects show in the close guard and in the
 * fake application's list of exits, so a refused call can be shown to have changed nothing. The
 * last two tests build their own routers to check placeholders and repeated names.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include "app/open_files.h"
#include "quit/commands.h"
#include "quit/quit_state.h"
#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/git_system.h"

namespace app_lib {
namespace {

using testing::FakeApp;
using testing::FakeEnv;
using testing::RecordingResponder;
using testing::TestGitSystem;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class RouterTest : public ::testing::Test {
 protected:
  // Both states must be in place before a message is sent: take_pending_open_files looks up
  // OpenFilesState when it runs, and the tests read QuitState themselves.
  RouterTest() : router(env, app, kToken) {
    app.state_map.manage(std::make_shared<OpenFilesState>());
    app.state_map.manage(std::make_shared<quit::QuitState>());
    register_commands(router, git.parts());
  }

  // Sends a message as the main page's bridge would, and runs all work.
  std::shared_ptr<RecordingResponder> call(const std::string& cmd, nlohmann::json args,
                                           std::string token = kToken, std::string webview = "main") {
    auto r = std::make_shared<RecordingResponder>();
    // The arguments travel as JSON text inside the message, so the router has to parse them, and a
    // NUL in a string arrives as an escape.
    router.handle_message({{"token", token}, {"cmd", cmd}, {"args", args.dump()}}, webview, r);
    env.run_all();
    return r;
  }

  // Members are built in this order and destroyed in reverse, so git, env and app exist for as
  // long as the router that refers to them.
  TestGitSystem git;
  FakeEnv env;
  FakeApp app;
  Router router;
};

// The names are the page's: a module that misspelt one would register a
// command nobody calls and leave the page's call without its handler.
TEST_F(RouterTest, TableHoldsEveryCommandOnce) {
  const std::vector<std::string> expected = {
      "file_menu_bind", "file_menu_create", "file_menu_install", "file_menu_set_recents",
      "fs_canonical_files_present", "fs_canonicalize", "fs_compare_home_directory", "fs_copy_file",
      "fs_create_dir_all", "fs_create_text_file", "fs_dir_exists", "fs_file_exists", "fs_move_dir", "fs_move_file",
      "fs_path_exists", "fs_read_binary_file", "fs_read_dir", "fs_read_text_file", "fs_recent_image_stats",
      "fs_rename_dir", "fs_rename_file", "fs_resolve_image_asset", "fs_scan_fingerprint", "fs_scan_tree",
      "fs_trash_dir", "fs_trash_file", "fs_unwatch_folder", "fs_update_watch_empty_dirs", "fs_watch_folder",
      "fs_write_binary_file", "fs_write_export_file", "fs_write_text_file", "git_commit_diff", "git_fetch",
      "git_file_log", "git_folder_repo_root", "git_index_matches_file", "git_index_version", "git_merge_ff",
      "git_range_diff", "git_repo_root", "git_working_diff", "git_working_diff_against", "html_frame_close",
      "html_frame_open", "local_search_baselines", "local_search_clear", "local_search_heads", "local_search_links",
      "local_search_register", "local_search_remove", "local_search_scan", "log_csp_violation", "log_update_event",
      "md_default_set", "md_default_status", "quit_ack", "quit_without_saving", "restart_for_update",
      "set_window_close_guard", "sync_conflicts", "sync_diagnostics", "sync_enroll",
      "sync_finish_folder_preparation", "sync_prepare_folders", "sync_profiles", "sync_remove_autostart",
      "sync_setup_present", "sync_start", "sync_status", "sync_stop", "sync_uninstall", "take_pending_open_files",
  };
  // The comparison fails on a missing, extra or misplaced name, so a new command goes in at its
  // alphabetical place. One that moves from the placeholders to a module leaves the list as it is.
  EXPECT_EQ(router.names(), expected);
}

TEST_F(RouterTest, RejectsBadCallsBeforeTheBodyRuns) {
  // The length, 10 + 1 + 4 = 15, is given because a string built from the bare literal would end
  // at the NUL, as "/v/note.md".
  const std::string nul_path("/v/note.md\0.txt", 15);
  struct Case {
    const char* cmd;
    nlohmann::json args;
    std::vector<std::string> must_contain;
  } cases[] = {
      {"quit_ackx", nlohmann::json::object(), {"Command quit_ackx not found"}},
      {"QUIT_ACK", nlohmann::json::object(), {"Command QUIT_ACK not found"}},
      {"set_window_close_guard", nlohmann::json::object(), {"`active`", "set_window_close_guard"}},
      {"set_window_close_guard", {{"active", "yes"}}, {"`active`", "expected a boolean"}},
      {"fs_read_text_file", {{"path", 3}}, {"`path`", "fs_read_text_file"}},
      {"log_update_event", {{"event", "exploded"}, {"version", "1.0.0"}}, {"`event`", "unknown variant"}},
      {"fs_write_binary_file", {{"path", "/a"}, {"root", "/"}, {"bytes", {1, 256}}}, {"`bytes`"}},
      {"file_menu_bind", {{"channel", 4}}, {"`channel`", "file_menu_bind"}},
      // The platform would end each of these paths at the NUL and touch another file.
      {"fs_read_text_file", {{"path", nul_path}}, {"`path`", "path contains a NUL character"}},
      {"fs_write_text_file", {{"path", nul_path}, {"content", "x"}}, {"`path`", "NUL character"}},
      {"fs_create_dir_all", {{"path", "/v/a"}, {"root", nul_path}}, {"`root`", "NUL character"}},
      {"fs_canonical_files_present", {{"paths", {"/v/a.md", nul_path}}}, {"`paths`", "NUL character"}},
      {"git_file_log", {{"repoRoot", "/v"}, {"relPath", nul_path}, {"roots", {"/v"}}}, {"`relPath`", "NUL character"}},
  };
  for (const auto& c : cases) {
    // Set again for each case, so the check at the end does not depend on what an earlier case
    // did.
    app.state_map.get<quit::QuitState>().set_close_guard(true);
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r->answer.settled) << c.cmd;
    EXPECT_FALSE(r->answer.ok) << c.cmd;
    std::string text = r->answer.value.get<std::string>();
    for (const auto& part : c.must_contain) EXPECT_NE(text.find(part), std::string::npos) << text;
    // A refused call changes nothing: the guard set above is still on.
    EXPECT_TRUE(app.state_map.get<quit::QuitState>().close_guard()) << c.cmd;
  }
}

// Both the token and the web view must match: the second token differs from the right one only in
// its last character, and the third case sends the right token from another view.
TEST_F(RouterTest, RefusesSendersWithoutTheLaunchToken) {
  struct Case {
    std::string token, webview;
  } cases[] = {{"", "main"}, {"0123456789abcdef0123456789abcdee", "main"}, {kToken, "preview"}, {"x", "main"}};
  for (const auto& c : cases) {
    // The message asks for the guard to be on, so a guard that is still off shows the handler did
    // not run.
    auto r = call("set_window_close_guard", {{"active", true}}, c.token, c.webview);
    EXPECT_FALSE(r->answer.ok);
    EXPECT_FALSE(app.state_map.get<quit::QuitState>().close_guard()) << c.token << " " << c.webview;
  }
  // This message has no token field at all; had its handler run, app.exits would hold an entry.
  auto missing = std::make_shared<RecordingResponder>();
  router.handle_message({{"cmd", "quit_without_saving"}}, "main", missing);
  env.run_all();
  EXPECT_FALSE(missing->answer.ok);
  EXPECT_TRUE(app.exits.empty());
}

// Arguments are parsed once, with a nesting limit, and a text that does not
// parse is answered as such: before, a message that failed to parse lost its
// token too and was refused as coming from an unknown sender.
TEST_F(RouterTest, ArgumentsThatDoNotParseAreAnsweredAsArgumentErrors) {
  // Passes the argument text on unparsed, which call cannot do: it dumps a JSON value, so its text
  // is well formed.
  auto send = [&](const std::string& cmd, const std::string& text, const std::string& token = kToken) {
    auto r = std::make_shared<RecordingResponder>();
    router.handle_raw_message({true, token, cmd, text}, "main", r);
    env.run_all();
    return r->answer;
  };
  // The brackets balance, so the depth alone makes this text fail.
  const std::string deep = R"({"path":"/a.md","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    const char* cmd;
    std::string text;
    std::string token;
    std::string error;
  } cases[] = {
      {"fs_path_exists", deep, kToken, "invalid args for command `fs_path_exists`: nested deeper than 512 levels"},
      {"set_window_close_guard", R"({"active":true,"x":)" + std::string(600, '[') + std::string(600, ']') + "}", kToken,
       "invalid args for command `set_window_close_guard`: nested deeper than 512 levels"},
      {"fs_write_text_file", R"({"path":"/a.md","content":"x\ud800y"})", kToken,
       "invalid args for command `fs_write_text_file`: not JSON: the text holds a lone UTF-16 surrogate "
       "(\\ud800), which cannot be stored as text"},
      {"plugin:app|version", "{", kToken, "invalid args for command `plugin:app|version`: not JSON ("},
      // The sender check comes first and stays as strict.
      {"fs_write_text_file", R"({"content":"x\ud800y"})", "wrong", "IPC message refused: unknown sender"},
  };
  for (const auto& c : cases) {
    auto answer = send(c.cmd, c.text, c.token);
    ASSERT_TRUE(answer.settled) << c.cmd;
    EXPECT_FALSE(answer.ok) << c.cmd;
    // Matches only the start of the text, as more detail may follow, for example after "not JSON
    // (".
    EXPECT_EQ(answer.value.get<std::string>().rfind(c.error, 0), 0u) << answer.value;
  }
  EXPECT_FALSE(app.state_map.get<quit::QuitState>().close_guard());
  // 500 arrays inside the object make 501 levels, under the limit of 512, while the 600 above make
  // 601. The surrogates here form a pair and so a valid character, unlike the lone one above.
  EXPECT_TRUE(send("fs_path_exists", R"({"path":"/\ud83d\ude00.md","x":)" + std::string(500, '[') +
                                         std::string(500, ']') + "}")
                  .ok);
  // Empty text counts as a call without arguments, not as broken JSON.
  auto no_args = send("take_pending_open_files", "");
  EXPECT_TRUE(no_args.ok);
}

TEST_F(RouterTest, RouterCommandsAnswerInline) {
  app.state_map.get<OpenFilesState>().push({"/a.md", "/b.md"});
  auto r = std::make_shared<RecordingResponder>();
  // Sent without call, whose run_all would hide an answer that had waited in a queue.
  router.handle_message({{"token", kToken}, {"cmd", "take_pending_open_files"}, {"args", "{}"}}, "main", r);
  ASSERT_TRUE(r->answer.settled);  // before any queue ran
  EXPECT_EQ(r->answer.value, nlohmann::json({"/a.md", "/b.md"}));
  EXPECT_EQ(call("take_pending_open_files", nlohmann::json::object())->answer.value, nlohmann::json::array());

  EXPECT_TRUE(call("set_window_close_guard", {{"active", true}})->answer.ok);
  EXPECT_TRUE(app.state_map.get<quit::QuitState>().close_guard());

  app.state_map.get<quit::QuitState>().set_close_guard(true);
  // The guard is on here, and the exit still happens, once and with status 0.
  EXPECT_TRUE(call("quit_without_saving", nlohmann::json::object())->answer.ok);
  EXPECT_EQ(app.exits, std::vector<int>{0});
}

TEST(CommandTable, PlaceholdersNameTheirCommand) {
  FakeEnv env;
  FakeApp app;
  Router bare(env, app, kToken);
  register_placeholder_commands(bare);
  // One for each row of placeholder_rows, so the number goes down when a module takes a row over.
  EXPECT_EQ(bare.size(), 12u);
  auto r = std::make_shared<RecordingResponder>();
  // The target object is needed: arguments are checked against the row's shape first, and a
  // mismatch would give another error.
  bare.handle_message({{"token", kToken}, {"cmd", "sync_status"}, {"args", R"({"target":{}})"}}, "main", r);
  env.run_all();
  EXPECT_FALSE(r->answer.ok);
  EXPECT_EQ(r->answer.value, not_available_message("sync_status"));
}

// A module that declares a command the placeholders still hold, or that is
// registered twice, stops the program at start-up.
TEST(CommandTable, ANameRegisteredTwiceFailsTheRegistration) {
  app_lib::testing::TestGitSystem git;
  FakeEnv env;
  FakeApp app;
  Router router(env, app, kToken);
  register_commands(router, git.parts());
  // The router already holds these names, so the first repeated add throws, whether the repeat
  // comes from the placeholders or from a module.
  EXPECT_THROW(register_placeholder_commands(router), std::logic_error);
  EXPECT_THROW(quit::register_quit_commands(router), std::logic_error);
}

}  // namespace
}  // namespace app_lib
