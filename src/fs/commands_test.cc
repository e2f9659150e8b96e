/*
 * Drives the file commands end to end, from a page message through the router and its queues to
 * the recorded reply. A helper sends one command, drains the queues and hands back the single
 * answer, so tests read as call and result. The tests check the JSON shape of successes, the
 * message strings of failures, the hash exchange that saves sending text, the one-time export
 * grants and the refusal of malformed arguments. File contents are then read from the fake file
 * system to confirm what a command did or did not write.
 */
#include "fs/commands.h"

#include <gtest/gtest.h>

#include "fs/export_file.h"
#include "testing/fake_app.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::FakeEnv;
using testing::Answer;
using testing::RecordingResponder;

// The router is built with this value and the helper puts the same one in each message, so no call
// here fails for its token.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// The router is built from the environment and the app, so it is declared after both and destroyed
// before them.
class FsCommandsTest : public ::testing::Test {
 protected:
  FsCommandsTest() : router(env, app, kToken) {
    register_fs_commands(router);
    // The export command looks the grants up in the app's state; without this line it would refuse
    // each path as not chosen.
    app.states().manage(grants);
    grants->grant("/v/free/e.pdf");
    // The .txt path is granted on purpose: its refusal further down then comes from the writer's
    // extension rule and not from a missing grant.
    grants->grant("/v/free/e.txt");
    env.files.add_file("/v/root/a.md", "hello");
    // The length is given because the data holds a NUL; built from the literal alone, the string
    // would end after four bytes instead of six.
    env.files.add_file("/v/root/img/p.png", std::string("\x89PNG\0\xff", 6));
  }

  // Sends the call the way the page's bridge does and runs every queue.
  Answer call(const std::string& command, const json& args) {
    auto r = std::make_shared<RecordingResponder>();
    // The arguments travel as JSON text inside the message, hence the dump.
    router.handle_message({{"token", kToken}, {"cmd", command}, {"args", args.dump()}}, "main", r);
    // The commands are asynchronous, so the reply exists only after the queues have run.
    env.run_all();
    // Catches a command that never answers as well as one that answers twice.
    EXPECT_EQ(r->answers, 1) << command;
    return r->answer;
  }

  std::shared_ptr<ExportGrants> grants = std::make_shared<ExportGrants>();
  FakeEnv env;
  FakeApp app;
  Router router;
};

TEST_F(FsCommandsTest, AnswersCarryTheWorkersResults) {
  Answer first = call("fs_read_text_file", {{"path", "/v/root/a.md"}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["content"], "hello");
  EXPECT_TRUE(first.value["mtime_ms"].is_number());
  EXPECT_EQ(first.value["stable"], true);
  EXPECT_EQ(first.value["hash"], "e037876b880b8ed9");
  EXPECT_EQ(first.value["lossy"], false);
  // Together with the five checks above, this makes a field added to the answer fail the test.
  EXPECT_EQ(first.value.size(), 5u);

  Answer written = call("fs_write_text_file", {{"path", "/v/root/a.md"}, {"content", "bye"}});
  ASSERT_TRUE(written.ok) << written.value;
  // Without the hash flag, the answer is the bare time and not an object.
  EXPECT_TRUE(written.value.is_number());
  // The time a save reports has to equal the one a later read reports, so that a page can compare
  // the two.
  EXPECT_EQ(call("fs_read_text_file", {{"path", "/v/root/a.md"}}).value["mtime_ms"], written.value);

  // The rows run in order on one tree and build on each other: the folder created under /v/free
  // holds the later files there, and n.md is created by one row and renamed by the next. Moving a
  // row can break those after it.
  struct Case {
    const char* command;
    json args;
    json expected;
  } cases[] = {
      {"fs_file_exists", {{"path", "/v/root/a.md"}}, true},
      {"fs_dir_exists", {{"path", "/v/root/a.md"}}, false},
      {"fs_path_exists", {{"path", "/v/root/../root"}}, false},
      {"fs_canonical_files_present", {{"paths", {"/v/root/a.md", "/v/root/b.md"}}}, json({true, false})},
      {"fs_canonicalize", {{"path", "/v/root/new/x.md"}}, "/v/root/new/x.md"},
      {"fs_canonicalize", {{"path", "/v/root/new/x.md"}, {"existingDirectory", nullptr}}, "/v/root/new/x.md"},
      {"fs_canonicalize", {{"path", "/v/root/new/x.md"}, {"existingDirectory", false}}, "/v/root/new/x.md"},
      {"fs_create_dir_all", {{"path", "/v/free/dir"}}, nullptr},  // no root: no containment test
      {"fs_create_dir_all", {{"path", "/v/root/img/sub"}, {"root", "/v/root"}}, nullptr},
      {"fs_read_binary_file", {{"path", "/v/root/img/p.png"}, {"roots", {"/v/root"}}, {"maxBytes", 6}},
       json({0x89, 'P', 'N', 'G', 0, 0xff})},
      {"fs_write_binary_file", {{"path", "/v/root/img/q.png"}, {"bytes", {1, 2, 255}}, {"root", "/v/root"}}, nullptr},
      {"fs_create_text_file", {{"path", "/v/free/n.md"}, {"content", "x"}, {"root", nullptr}}, json::value_t::number_float},
      {"fs_rename_file", {{"from", "/v/free/n.md"}, {"to", "/v/free/m.md"}}, json::value_t::number_float},
      {"fs_write_export_file", {{"path", "/v/free/e.pdf"}, {"bytes", {37, 80}}}, nullptr},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    ASSERT_TRUE(a.ok) << c.command << " " << c.args << ": " << a.value;
    // Rows whose result is a time give only the float type as the expected value, which builds a
    // placeholder number that is not compared.
    if (c.expected.is_number_float()) {  // a time: any number
      EXPECT_TRUE(a.value.is_number()) << c.command;
    } else {
      EXPECT_EQ(a.value, c.expected) << c.command << " " << c.args;
    }
  }
  EXPECT_EQ(env.files.contents("/v/root/img/q.png"), std::string("\x01\x02\xff", 3));
  // The bytes 37 and 80 sent by the last row are the characters "%" and "P".
  EXPECT_EQ(env.files.contents("/v/free/e.pdf"), "%P");
}

TEST_F(FsCommandsTest, AHashedSaveAndAReadUnlessThatHashSendNoTextTwice) {
  // The text ends in a two-byte UTF-8 character, so the hash of the save and that of the read must
  // also agree beyond ASCII.
  Answer written = call("fs_write_text_file", {{"path", "/v/root/a.md"}, {"content", "bye \xC3\xA9"}, {"withHash", true}});
  ASSERT_TRUE(written.ok) << written.value;
  ASSERT_TRUE(written.value["mtime_ms"].is_number());
  const json hash = written.value["hash"];
  const json full = call("fs_read_text_file", {{"path", "/v/root/a.md"}}).value;
  EXPECT_EQ(full["hash"], hash) << "a read hashes the text as the save did";
  EXPECT_EQ(full["mtime_ms"], written.value["mtime_ms"]);

  // The hash matches, so only the content is dropped; the remaining fields are still filled in.
  Answer same = call("fs_read_text_file", {{"path", "/v/root/a.md"}, {"unlessHash", hash}});
  ASSERT_TRUE(same.ok) << same.value;
  EXPECT_TRUE(same.value["content"].is_null());
  EXPECT_EQ(same.value["hash"], hash);
  EXPECT_EQ(same.value["stable"], true);

  // Another program's text, even of the same length, comes back whole.
  env.files.add_file("/v/root/a.md", "bye \xC3\xA8");
  // The replacement differs in its last byte alone and keeps the length of six, so a comparison by
  // size would not notice it.
  Answer changed = call("fs_read_text_file", {{"path", "/v/root/a.md"}, {"unlessHash", hash}});
  ASSERT_TRUE(changed.ok) << changed.value;
  EXPECT_EQ(changed.value["content"], "bye \xC3\xA8");
  EXPECT_NE(changed.value["hash"], hash);

  // An optional argument of the wrong type is an error and is not treated as if it were absent.
  EXPECT_FALSE(call("fs_read_text_file", {{"path", "/v/root/a.md"}, {"unlessHash", 7}}).ok);
  EXPECT_FALSE(call("fs_write_text_file", {{"path", "/v/root/a.md"}, {"content", "x"}, {"withHash", "yes"}}).ok);
  // The refused save carried the content "x"; finding the old text shows that the flag was checked
  // before anything was written.
  EXPECT_EQ(env.files.contents("/v/root/a.md"), "bye \xC3\xA8");
}

TEST_F(FsCommandsTest, FailuresAreRejectedWithTheMessageString) {
  // The rows mix refusals from different layers: the negative maximum is caught by the command
  // itself, while the others carry the worker's own text.
  struct Case {
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      {"fs_read_text_file", {{"path", "/v/root/../x"}}, "path rejected: '..' components are not allowed"},
      {"fs_read_text_file", {{"path", "/v/root/none.md"}}, "No such file or directory (os error 2)"},
      {"fs_create_dir_all", {{"path", "/v/free"}, {"root", "/v/root"}}, "path escapes the tracked folder"},
      {"fs_rename_dir", {{"from", "/v/root"}, {"to", "/v/root2"}, {"root", "/v/root"}},
       "rename rejected: the tracked root itself cannot be renamed"},
      {"fs_trash_dir", {{"path", "/v/root"}, {"root", "/v/root"}},
       "trash rejected: the tracked root itself cannot be trashed"},
      {"fs_read_binary_file", {{"path", "/v/root/img/p.png"}, {"roots", {"/v/root"}}, {"maxBytes", 5}},
       "image exceeds the maximum size: 5 bytes"},
      {"fs_read_binary_file", {{"path", "/v/root/img/p.png"}, {"roots", {"/v/root"}}, {"maxBytes", -1}},
       "invalid args `maxBytes` for command `fs_read_binary_file`: expected a non-negative integer"},
      {"fs_write_export_file", {{"path", "/v/free/e.txt"}, {"bytes", json::array()}},
       "only exported documents may be written here (pdf, docx, md, json, yaml, yml, html, htm)"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, c.message) << c.command << " " << c.args;
  }
}

TEST_F(FsCommandsTest, TheExportWriterWritesOnlyWhereTheDialogChoseAndOnce) {
  env.files.add_dir("/v/free");
  grants->grant("/v/free/chosen.pdf");
  // This path was never granted, so the command refuses it although the root folder exists.
  EXPECT_FALSE(call("fs_write_export_file", {{"path", "/v/root/a.pdf"}, {"bytes", {1}}}).ok);
  EXPECT_FALSE(env.files.contents("/v/root/a.pdf"));
  Answer written = call("fs_write_export_file", {{"path", "/v/free/chosen.pdf"}, {"bytes", {1}}});
  EXPECT_TRUE(written.ok) << written.value;
  Answer again = call("fs_write_export_file", {{"path", "/v/free/chosen.pdf"}, {"bytes", {2}}});
  // The first write used up the grant, so the same path needs a new one before it can be written
  // again.
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, kExportNotChosen);
  // Still the byte 1 of the first call; the 2 of the refused one was not written.
  EXPECT_EQ(env.files.contents("/v/free/chosen.pdf"), "\x01");
}

TEST_F(FsCommandsTest, BadArgumentsNeverReachTheDisk) {
  // Drops the calls recorded so far, so the final check sees only what the two commands below do.
  env.files.calls.clear();
  // 256 is one more than a byte can hold, and a single such element refuses the whole list.
  Answer bytes = call("fs_write_binary_file", {{"path", "/v/root/img/r.png"}, {"bytes", {1, 256}}, {"root", "/v/root"}});
  EXPECT_FALSE(bytes.ok);
  EXPECT_NE(bytes.value.get<std::string>().find("`bytes`"), std::string::npos);
  Answer missing = call("fs_write_text_file", {{"path", "/v/root/a.md"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("`content`"), std::string::npos);
  EXPECT_TRUE(env.files.calls.empty());
}

}  // namespace
}  // namespace app_lib::fs
