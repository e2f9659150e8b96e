/*
 * Tests the status and change functions against an in-memory registry. The fake returns the
 * handlers, own id and current default a test gives it and records each requested change, so the
 * tests can check both the answer and the exact id the registry was asked to set.
 */
#include "md_default/md_default.h"

#include <gtest/gtest.h>

namespace app_lib::md_default {
namespace {

// Fields are public so that a test sets up the registry directly; by default it has no handlers,
// no current default and an empty own id.
class FakeApps : public MarkdownApps {
 public:
  std::optional<MarkdownHandler> current;
  std::vector<MarkdownHandler> listed;
  std::string own;
  std::vector<std::string> set_calls;
  bool refuse = false;

  std::optional<MarkdownHandler> current_default() override { return current; }
  std::vector<MarkdownHandler> handlers() override { return listed; }
  std::string own_id() override { return own; }
  Result<void> set_default(const std::string& id) override {
    // Recorded before the refusal, so a refused request still shows up in the list.
    set_calls.push_back(id);
    if (refuse) return Error::io("refused");
    // The id doubles as the name, so the read-back after a change finds a handler with the
    // requested id.
    current = MarkdownHandler{id, id};
    return Ok();
  }
};

TEST(MarkdownDefault, StatusListsEachNamedCandidateOnceSortedByLowerCasedName) {
  FakeApps apps;
  apps.own = "com.pellimar.desktop.desktop";
  // Seven entries leave five: the second Typora repeats an id in another case, and the ghost has
  // no name.
  apps.listed = {{"zed.desktop", "zed"},       {"Typora.desktop", "Typora"}, {"typora.desktop", "Typora again"},
                 {"ghost.desktop", ""},         {"Émile.desktop", "Émile"},   {"apostrophe.desktop", "Apostrophe"},
                 {"second-zed.desktop", "Zed"}};
  auto status = md_default_status_sync(apps, "fallback");
  ASSERT_TRUE(status.ok());
  std::vector<std::string> ids;
  for (const auto& c : status.value()["candidates"]) ids.push_back(c["id"]);
  // "zed" and "Zed" compare equal lower-cased and keep their given order; "é" sorts after ASCII.
  EXPECT_EQ(ids, (std::vector<std::string>{"apostrophe.desktop", "Typora.desktop", "zed.desktop", "second-zed.desktop",
                                           "Émile.desktop"}));
  EXPECT_TRUE(status.value()["current"].is_null());
  EXPECT_EQ(status.value()["ours"], "com.pellimar.desktop.desktop");
}

TEST(MarkdownDefault, OursFallsBackToTheConfiguredIdAndFailsWithoutEither) {
  FakeApps apps;
  // The fake's own id is empty here, so the configured one is used.
  EXPECT_EQ(md_default_status_sync(apps, "configured.desktop").value()["ours"], "configured.desktop");
  auto none = md_default_status_sync(apps, "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().detail(), kNoRunningApp);
}

TEST(MarkdownDefault, SettingAcceptsOursOrACandidateInAnyCaseAndNothingElse) {
  struct Case {
    std::string requested;
    const char* set_as;  // nullptr: refused
    const char* message;
  };
  const Case cases[] = {
      {"COM.PELLIMAR.DESKTOP.DESKTOP", "com.pellimar.desktop.desktop", nullptr},
      {"typora.DESKTOP", "Typora.desktop", nullptr},
      {"ghost.desktop", nullptr, kNoLongerAvailable},  // listed, but without an application behind it
      {"unknown.desktop", nullptr, kNoLongerAvailable},
      {std::string("a\0b", 3), nullptr, kInvalidId},
  };
  // A fresh fake for each case keeps recorded changes from leaking into the next one.
  for (const auto& c : cases) {
    FakeApps apps;
    apps.own = "com.pellimar.desktop.desktop";
    apps.listed = {{"Typora.desktop", "Typora"}, {"ghost.desktop", ""}};
    auto answer = md_default_set_sync(apps, c.requested, "");
    if (c.set_as) {
      ASSERT_TRUE(answer.ok()) << c.requested;
      // Compares the whole list, so this also proves that exactly one change was requested, in the
      // registry's spelling.
      EXPECT_EQ(apps.set_calls, std::vector<std::string>{c.set_as}) << c.requested;
      EXPECT_EQ(answer.value()["id"], c.set_as);
    } else {
      ASSERT_FALSE(answer.ok()) << c.requested;
      EXPECT_EQ(answer.error().detail(), c.message) << c.requested;
      EXPECT_TRUE(apps.set_calls.empty()) << c.requested;
    }
  }
}

// The id passes the checks, so the error comes from the registry itself and must reach the caller
// unchanged.
TEST(MarkdownDefault, ARefusedChangeIsTheAnswer) {
  FakeApps apps;
  apps.own = "ours.desktop";
  apps.refuse = true;
  auto answer = md_default_set_sync(apps, "ours.desktop", "");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().detail(), "refused");
}

}  // namespace
}  // namespace app_lib::md_default
