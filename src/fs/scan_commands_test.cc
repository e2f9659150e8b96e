/*
 * Drives the folder commands the way the page does: a message with a token, a command and the
 * arguments' text goes through the router, the queued work is run, and the answer is compared as
 * text. Comparing text instead of parsed JSON also pins the order of the keys. The fixture builds
 * a small tree in the harness's fake file system, and the tests change it or hook its calls to
 * provoke progress and failures.
 */
#include "fs/scan_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/command_harness.h"

namespace app_lib::fs {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::TextResponder;

// Kept as text, because tests cut a key out of it or add one twice. With maxDepth 4 the walk
// doesn't enter a/b/c/d.
const char* kConfig =
    R"({"ignoredDirs":[".git"],"ignoredDirPaths":[],"trackedExtensions":[".md"],"excludedSuffixes":[],)"
    R"("dottedExcludedExtensions":[".json"],"excludedPaths":[],"maxDepth":4,"dirBudget":50000,)"
    R"("scanId":"s-1","emitProgress":true,"assetExtensions":[".png"]})";

class ScanCommandsTest : public ::testing::Test {
 protected:
  // Most entries are there to be left out of the scan: deep.md lies too deep, x.txt has an
  // untracked extension and l.md is a link. e is empty and f holds only platform metadata, so both
  // are reported as empty folders. file.md serves as a root that is no folder.
  ScanCommandsTest() {
    h.env.files.add_file("/v/root/a/b/c/note.md", "# note");
    h.env.files.add_file("/v/root/a/b/c/d/deep.md", "# deep");
    h.env.files.add_dir("/v/root/e");
    h.env.files.add_file("/v/root/f/.DS_Store", "");
    h.env.files.add_file("/v/root/x.txt", "x");
    h.env.files.add_symlink("/v/root/l.md", "a/b/c/note.md");
    h.env.files.add_file("/v/file.md", "");
  }

  // Sends the arguments' text exactly as written, as the bridge does.
  TextResponder send(const std::string& command, const std::string& args_text) {
    auto r = std::make_shared<TextResponder>();
    h.router.handle_message({{"token", CommandHarness::kToken}, {"cmd", command}, {"args", args_text}}, "main", r);
    // The command's work is queued, so the answer exists only after this call; the next check
    // demands exactly one.
    h.env.run_all();
    EXPECT_EQ(r->answers, 1) << command;
    return *r;
  }
  // The root is quoted by the JSON library, but the configuration is pasted in unchanged: a json
  // object would lose a repeated key before the command could see it.
  static std::string scan_args(const std::string& root, const std::string& config = kConfig) {
    return R"({"root":)" + json(root).dump() + R"(,"config":)" + config + "}";
  }

  CommandHarness h;
};

TEST_F(ScanCommandsTest, ScanAnswersInOrderAndReportsProgress) {
  // Each listing takes 150 ms: the walk reports while it runs.
  h.env.files.on_call = [this](testing::FakeFileSystem::Op op, const std::string&) {
    if (op == testing::FakeFileSystem::Op::kOpenDir) h.env.advance(150'000'000);
  };
  auto r = send("fs_scan_tree", scan_args("/v/root"));
  ASSERT_TRUE(r.ok) << r.text;
  // The modification time is copied from the answer because the test doesn't fix it. dirsVisited
  // is 6: the root and the five folders in directoryPaths.
  EXPECT_EQ(r.text,
            R"({"files":[{"name":"note.md","path":"a/b/c/note.md","mtimeMs":)" +
                json::parse(r.text)["files"][0]["mtimeMs"].dump() +
                R"(,"absPath":"/v/root/a/b/c/note.md"}],"dirs":["e","f"],"directoryPaths":["a","e","f","a/b","a/b/c"],)"
                R"("dirsVisited":6,"truncated":false,"unreadableDirs":0})");
  ASSERT_FALSE(h.app.events.empty());
  for (const auto& [event, payload] : h.app.events) {
    EXPECT_EQ(event, "fs:scan-progress");
    EXPECT_EQ(payload["scanId"], "s-1");
    EXPECT_TRUE(payload["dirsVisited"].is_number() && payload["filesFound"].is_number());
  }
}

TEST_F(ScanCommandsTest, ScanErrorsAreRecordsAndArgumentErrorsStrings) {
  auto missing_root = send("fs_scan_tree", scan_args("/v/file.md"));
  EXPECT_FALSE(missing_root.ok);
  // The delimiter js is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(missing_root.text, R"js({"error_type":"root_not_found","message":"Not a directory (os error 20)"})js");

  auto parent = send("fs_scan_tree", scan_args("/v/root/.."));
  EXPECT_EQ(parent.text,
            R"({"error_type":"scan_failed","message":"path rejected: '..' components are not allowed"})");

  std::string no_budget = kConfig;
  // 18 is the length of the removed text, its trailing comma included, so the rest stays valid
  // JSON.
  no_budget.replace(no_budget.find(R"("dirBudget":50000,)"), 18, "");
  auto bad = send("fs_scan_tree", scan_args("/v/root", no_budget));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, R"("invalid args `config` for command `fs_scan_tree`: missing field `dirBudget`")");

  std::string twice = kConfig;
  // Goes in just before the closing brace, which makes scanId appear twice.
  twice.insert(twice.size() - 1, R"(,"scanId":"s-2")");
  auto repeated = send("fs_scan_tree", scan_args("/v/root", twice));
  EXPECT_EQ(repeated.text, R"("invalid args `config` for command `fs_scan_tree`: duplicate field `scanId`")");
  // Covers all scans sent so far: neither the refused roots nor the bad configurations reported
  // progress.
  EXPECT_TRUE(h.app.events.empty());

  auto not_object = send("fs_scan_tree", R"({"root":"/v/root","config":[]})");
  EXPECT_EQ(not_object.text, R"("invalid args `config` for command `fs_scan_tree`: expected a map")");
}

// The same exception reaches the page in two shapes: fs_scan_tree wraps it in a record, while
// fs_scan_fingerprint answers with the bare string.
TEST_F(ScanCommandsTest, AFailedWorkerTaskIsAScanFailure) {
  h.env.files.on_call = [](testing::FakeFileSystem::Op op, const std::string&) {
    if (op == testing::FakeFileSystem::Op::kOpenDir) throw std::runtime_error("disk vanished");
  };
  auto scan = send("fs_scan_tree", scan_args("/v/root"));
  EXPECT_EQ(scan.text, R"({"error_type":"scan_failed","message":"fs_scan_tree failed: disk vanished"})");
  auto fingerprint = send("fs_scan_fingerprint", scan_args("/v/root"));
  EXPECT_EQ(fingerprint.text, R"("fs_scan_fingerprint failed: disk vanished")");
}

TEST_F(ScanCommandsTest, FingerprintCommand) {
  auto first = send("fs_scan_fingerprint", scan_args("/v/root"));
  ASSERT_TRUE(first.ok) << first.text;
  auto fp = json::parse(first.text);
  ASSERT_TRUE(fp["fingerprint"].is_string());
  EXPECT_EQ(fp.size(), 1u);
  EXPECT_TRUE(h.app.events.empty());  // never any progress

  std::string other_id = kConfig;
  // Only the scan's id changes, and the fingerprint must not: otherwise two scans of an unchanged
  // folder would never compare equal.
  other_id.replace(other_id.find("s-1"), 3, "s-9");
  EXPECT_EQ(json::parse(send("fs_scan_fingerprint", scan_args("/v/root", other_id)).text)["fingerprint"],
            fp["fingerprint"]);

  auto missing = send("fs_scan_fingerprint", scan_args("/v/nowhere"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, R"js("No such file or directory (os error 2)")js");
}

TEST_F(ScanCommandsTest, ListingImagesAndHome) {
  h.env.files.add_file("/v/root/p.png", "png");
  auto listing = send("fs_read_dir", R"({"path":"/v/root/f","trackedRoot":null})");
  ASSERT_TRUE(listing.ok) << listing.text;
  // rfind with position 0 is a test for a prefix, used because the time that follows isn't fixed.
  // The listing shows .DS_Store, which the scan leaves out.
  EXPECT_EQ(listing.text.rfind(R"([{"name":".DS_Store","is_dir":false,"is_file":true,"mtime_ms":)", 0), 0u)
      << listing.text;
  auto refused = send("fs_read_dir", R"({"path":"/v/root/../x"})");
  EXPECT_EQ(refused.text, R"("path rejected: '..' components are not allowed")");

  auto stats = send("fs_recent_image_stats",
                    R"({"paths":["/v/root/p.png","/v/root/gone.png"],"root":"/v/root","extensions":[".png"]})");
  ASSERT_TRUE(stats.ok) << stats.text;
  // The statuses follow the order of the paths sent; a missing file is an entry of its own, not an
  // error.
  EXPECT_EQ(stats.text.rfind(R"([{"status":"present","mtimeMs":)", 0), 0u) << stats.text;
  EXPECT_NE(stats.text.find(R"({"status":"absent"}])"), std::string::npos);

  EXPECT_EQ(send("fs_compare_home_directory", R"({"root":"/v/root","home":"/v/root"})").text, "true");
  // A home folder that doesn't exist gives null and not false, while a root that is no folder, as
  // in the next check, is an error.
  EXPECT_EQ(send("fs_compare_home_directory", R"({"root":"/v/root","home":"/v/none"})").text, "null");
  EXPECT_EQ(send("fs_compare_home_directory", R"({"root":"/v/file.md","home":"/v/root"})").text,
            R"("tracked root is not a directory")");
}

}  // namespace
}  // namespace app_lib::fs
