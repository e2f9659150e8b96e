/*
 * Runs the File menu commands through the command harness and checks the answers, the native menu
 * tree and the retained snapshot. The fixture plays the page: it creates items, installs a menu
 * and keeps the resource ids so that tests can look the nodes up again. Harness calls count as the
 * main webview, so the cases for another webview call the functions directly. The last two tests
 * cover the menu interface's edits and the accelerator conversion.
 */
#include "file_menu/file_menu.h"

#include <gtest/gtest.h>

#include "file_menu/accelerator.h"
#include "file_menu/menu_interface.h"
#include "testing/command_harness.h"

namespace app_lib::file_menu {
namespace {

using json = nlohmann::json;

// The page's side, through the real commands: creates the items, the recent
// submenu and ten detached slots, and installs a bar holding them.
class FileMenuTest : public ::testing::Test {
 protected:
  FileMenuTest() {
    h.app.state_map.manage(resources);
    h.app.state_map.manage(state);
    changes = std::make_shared<int>(0);
    // The callback holds its own reference to the counter, so the counter must exist before this
    // line, and it stays valid for as long as the table may report a change.
    resources->lock()->set_on_change([c = changes](const MenuChange&) { ++*c; });
  }

  // Uses EXPECT because a fatal ASSERT only compiles in a function returning void.
  uint32_t create(const json& options) {
    auto a = h.call("file_menu_create", {{"options", options}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value[0].get<uint32_t>();
  }
  // The handle's text is empty whatever label the node has, so a label in a later bind answer can
  // only come from the live node. `options` is left out when null.
  json handle(uint32_t rid, const std::string& id, const json& options = nullptr) {
    json out = {{"rid", rid}, {"id", id}, {"text", ""}};
    if (!options.is_null()) out["options"] = options;
    return out;
  }

  // Builds and installs: File > [New File, Open Recent], slots detached.
  void install_standard_menu(size_t slot_count = 10) {
    json items = json::array();
    new_file = create({{"kind", "MenuItem"}, {"id", "pl-file-new"}, {"text", "New File"},
                       {"accelerator", "CmdOrCtrl+N"}});
    items.push_back(handle(new_file, "pl-file-new", {{"text", "New File"}, {"enabled", true},
                                                     {"accelerator", "CmdOrCtrl+N"}}));
    // New File takes index 0 of the snapshot, so slot n sits at items[n + 1]. The slots are given
    // no parent here.
    for (size_t n = 0; n < slot_count; ++n) {
      std::string id = "pl-file-recent-" + std::to_string(n);
      slots.push_back(create({{"kind", "MenuItem"}, {"id", id}}));
      items.push_back(handle(slots.back(), id));
    }
    recent = create({{"kind", "Submenu"}, {"id", "pl-file-open-recent"}, {"text", "Open Recent"}, {"enabled", false}});
    // Children are named by rid, so both must have been created before their submenu.
    uint32_t file = create({{"kind", "Submenu"}, {"id", "pl-file-menu"}, {"text", "File"},
                            {"items", {new_file, recent}}});
    // `file_menu_create` makes no top-level Menu, so the bar comes from the menu interface.
    auto bar = menu_command(*resources->lock(), "create_default", json::object(), "Pellimar");
    ASSERT_TRUE(bar.ok());
    bar_rid = (*bar)[0].get<uint32_t>();
    ASSERT_TRUE(menu_command(*resources->lock(), "insert", {{"rid", bar_rid}, {"items", {file}}, {"position", 1}},
                             "Pellimar")
                    .ok());
    auto a = h.call("file_menu_install",
                    {{"rid", bar_rid},
                     {"snapshot", {{"items", items}, {"recent", handle(recent, "pl-file-open-recent")},
                                   {"attachedRecentCount", 0}}}});
    ASSERT_TRUE(a.ok) << a.value;
  }

  // Lists "id=label" for each attached slot in menu order, so one comparison covers identity,
  // order and text.
  std::vector<std::string> attached() {
    std::vector<std::string> out;
    auto node = resources->lock()->get(recent).value();
    for (const auto& c : node->children) out.push_back(c->id + "=" + c->text);
    return out;
  }
  bool recent_enabled() { return resources->lock()->get(recent).value()->enabled; }

  testing::CommandHarness h;
  std::shared_ptr<MenuResources> resources = std::make_shared<MenuResources>();
  std::shared_ptr<FileMenuState> state = std::make_shared<FileMenuState>();
  std::shared_ptr<int> changes;
  // Resource ids, 0 until install_standard_menu fills them in.
  uint32_t new_file = 0, recent = 0, bar_rid = 0;
  std::vector<uint32_t> slots;
};

TEST_F(FileMenuTest, CreateAnswersRidIdAndKindAndRefusesOtherPredefinedItems) {
  // The field `unknown` is ignored and does not fail the call.
  auto item = h.call("file_menu_create", {{"options", {{"kind", "MenuItem"}, {"id", "pl-file-save"}, {"text", "Save"},
                                                       {"enabled", false}, {"unknown", 1}}}});
  ASSERT_TRUE(item.ok);
  EXPECT_EQ(item.value[1], "pl-file-save");
  EXPECT_EQ(item.value[2], "MenuItem");
  EXPECT_FALSE(resources->lock()->get(item.value[0].get<uint32_t>()).value()->enabled);

  auto sep = h.call("file_menu_create", {{"options", {{"kind", "Predefined"}, {"item", "Separator"}, {"id", "x"}}}});
  ASSERT_TRUE(sep.ok);
  EXPECT_EQ(sep.value[2], "Predefined");
  EXPECT_NE(sep.value[1], "x");  // its own id, not the one asked for

  // A missing `item` reads as an empty string and ends in the same refusal as "Quit".
  for (const json& options : {json{{"kind", "Predefined"}, {"item", "Quit"}}, json{{"kind", "Predefined"}}}) {
    auto a = h.call("file_menu_create", {{"options", options}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Unsupported File menu predefined item");
  }
  auto bad_child = h.call("file_menu_create", {{"options", {{"kind", "Submenu"}, {"items", {9999}}}}});
  EXPECT_FALSE(bad_child.ok);
  EXPECT_EQ(bad_child.value, "resource id 9999 not found");
  EXPECT_FALSE(create_object(*resources, "second", {{"kind", "MenuItem"}}).ok());
  EXPECT_EQ(create_object(*resources, "second", {{"kind", "MenuItem"}}).error().detail(),
            "File menu is restricted to the main webview");
}

TEST_F(FileMenuTest, InstallChecksIdentitiesAndRetainsTheSnapshot) {
  uint32_t item = create({{"kind", "MenuItem"}, {"id", "pl-file-new"}});
  uint32_t sub = create({{"kind", "Submenu"}, {"id", "pl-file-open-recent"}});
  uint32_t bar =
      menu_command(*resources->lock(), "create_default", json::object(), "Pellimar").value()[0].get<uint32_t>();
  // The rid names the node pl-file-new while the handle says pl-file-other, which is the mismatch
  // the install must catch.
  json snapshot = {{"items", {handle(item, "pl-file-other")}}, {"recent", handle(sub, "pl-file-open-recent")}};
  auto a = h.call("file_menu_install", {{"rid", bar}, {"snapshot", snapshot}});
  EXPECT_EQ(a.value, "Menu item identity mismatch");
  EXPECT_FALSE(state->retained().has_value());
  EXPECT_FALSE(resources->lock()->app_menu());

  snapshot["items"][0]["id"] = "pl-file-new";
  // The snapshot is valid by now, so the call gets as far as the bar's rid and fails because that
  // rid names an item.
  EXPECT_EQ(h.call("file_menu_install", {{"rid", item}, {"snapshot", snapshot}}).value,
            "resource id " + std::to_string(item) + " is a MenuItem, not a Menu");
  EXPECT_TRUE(h.call("file_menu_install", {{"rid", bar}, {"snapshot", snapshot}}).ok);
  EXPECT_TRUE(state->retained().has_value());
  {
    auto table = resources->lock();
    EXPECT_EQ(table->app_menu(), table->get(bar).value());
  }

  // Another webview installs nothing.
  state->retain({});
  // The empty snapshot just retained acts as a probe: had the second webview's install gone
  // through, it would hold one item.
  EXPECT_TRUE(install_menu(*resources, *state, "second", bar, snapshot).value().is_null());
  EXPECT_TRUE(state->retained()->items.empty());
}

TEST_F(FileMenuTest, RecentsGrowByAppendingAndShrinkByRebuilding) {
  install_standard_menu();
  // The checks after each call need the posted main-thread step to have run by the time the
  // harness returns.
  auto set = [this](std::vector<std::string> texts, bool enabled = true) {
    return h.call("file_menu_set_recents", {{"texts", texts}, {"enabled", enabled}});
  };
  ASSERT_TRUE(set({"a", "b", "c"}).ok);
  EXPECT_EQ(attached(), (std::vector<std::string>{"pl-file-recent-0=a", "pl-file-recent-1=b", "pl-file-recent-2=c"}));
  EXPECT_TRUE(recent_enabled());

  // Growing keeps slots 0 to 2 attached as they are and appends 3 and 4.
  auto before = resources->lock()->get(recent).value()->children;
  ASSERT_TRUE(set({"e", "f", "g", "h", "i"}).ok);
  auto after = resources->lock()->get(recent).value()->children;
  ASSERT_EQ(after.size(), 5u);
  // `before` is a copy of the child list, so equal pointers show that the same nodes stayed.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(attached().back(), "pl-file-recent-4=i");

  // Two texts for five attached slots: the list is emptied, and slots 0 and 1 come back with new
  // labels.
  ASSERT_TRUE(set({"x", "y"}).ok);
  EXPECT_EQ(attached(), (std::vector<std::string>{"pl-file-recent-0=x", "pl-file-recent-1=y"}));

  ASSERT_TRUE(set({"x"}, /*enabled=*/false).ok);
  EXPECT_FALSE(recent_enabled());
  // `enabled` is true here, but without a text the submenu is disabled all the same.
  ASSERT_TRUE(set({}).ok);
  EXPECT_TRUE(attached().empty());
  EXPECT_FALSE(recent_enabled());
  EXPECT_GT(*changes, 0);  // the shell heard about it
}

TEST_F(FileMenuTest, RecentsRefuseTooManyTextsAndChangeNothing) {
  install_standard_menu();
  ASSERT_TRUE(h.call("file_menu_set_recents", {{"texts", {"a", "b"}}, {"enabled", true}}).ok);
  std::vector<std::string> eleven(11, "t");
  auto a = h.call("file_menu_set_recents", {{"texts", eleven}, {"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Too many recent items");
  EXPECT_EQ(attached(), (std::vector<std::string>{"pl-file-recent-0=a", "pl-file-recent-1=b"}));
  // Slot 5 was never attached, so its label is read by rid; it would be "t" if labels were written
  // before the count check.
  EXPECT_EQ(resources->lock()->get(slots[5]).value()->text, "");
}

TEST_F(FileMenuTest, RecentsFailWithoutAnInstallOrWithBrokenSlots) {
  // No snapshot is retained yet, so planning fails and nothing is posted.
  EXPECT_EQ(h.call("file_menu_set_recents", {{"texts", json::array()}, {"enabled", true}}).value,
            "File menu is not installed");
  install_standard_menu(3);
  // retained() returns a copy, so an edit counts only after retain(). With New File at index 0,
  // items[2] is slot 1.
  MenuSnapshot snapshot = *state->retained();
  // Slot 1 missing from the snapshot, while three ids still count as slots.
  snapshot.items[2].id = "pl-file-recent-7";
  state->retain(snapshot);
  EXPECT_EQ(h.call("file_menu_set_recents", {{"texts", {"a"}}, {"enabled", true}}).value, "Missing recent slot");
  // A slot whose rid names an item with another id.
  snapshot.items[2].id = "pl-file-recent-1";
  // The id is right again, but the rid leads to the node pl-file-new, so the slot is found and
  // then refused.
  snapshot.items[2].rid = new_file;
  state->retain(snapshot);
  EXPECT_EQ(h.call("file_menu_set_recents", {{"texts", {"a"}}, {"enabled", true}}).value,
            "Recent slot identity mismatch");
}

TEST_F(FileMenuTest, DroppedMainThreadWorkAnswersDropped) {
  install_standard_menu();
  // Stays empty unless the callback runs, which tells a missing answer from an error answer.
  std::optional<Result<void>> result;
  struct DropMain : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    void post_to_main(Task) override {}  // the task is destroyed unrun
  } dropping(h.env);
  // The discarded task gives up its share of the reply, and the last share goes as set_recents
  // returns, so the callback has run by the next line.
  set_recents(dropping, *resources, *state, "main", {"a"}, true, [&](Result<void> r) { result = r; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().detail(), "Recent menu update was dropped");
  EXPECT_TRUE(attached().empty());
}

TEST_F(FileMenuTest, BindWithoutARetainedMenuClosesLeftoversAndBindAfterReloadAnswersLiveState) {
  uint32_t leftover = create({{"kind", "MenuItem"}, {"id", "pl-file-new"}});
  auto first = h.call("file_menu_bind", {{"channel", {{"__channel__", 1}}}});
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.value.is_null());
  EXPECT_FALSE(resources->lock()->get(leftover).ok());

  install_standard_menu();
  ASSERT_TRUE(h.call("file_menu_set_recents", {{"texts", {"a", "b"}}, {"enabled", true}}).ok);
  // The page relabels an item through the menu interface.
  ASSERT_TRUE(menu_command(*resources->lock(), "set_text", {{"rid", new_file}, {"text", "Stop Editing"}}, "Pellimar").ok());

  state->detach_page();  // the page reloads
  // Without a bound channel the click goes nowhere, and it is not kept for the next page: only one
  // message is counted after the new bind.
  state->dispatch("pl-file-new");
  EXPECT_TRUE(h.app.channel_messages.empty());

  auto again = h.call("file_menu_bind", {{"channel", {{"__channel__", 2}}}});
  ASSERT_TRUE(again.ok);
  // The snapshot was installed with an empty text; the answer shows the live node's label next to
  // the options kept from the install.
  EXPECT_EQ(again.value["items"][0]["text"], "Stop Editing");
  EXPECT_EQ(again.value["items"][0]["options"]["accelerator"], "CmdOrCtrl+N");
  EXPECT_FALSE(again.value["items"][1].contains("options"));
  // The installed snapshot says 0; the answer counts the submenu's children.
  EXPECT_EQ(again.value["attachedRecentCount"], 2);
  EXPECT_TRUE(resources->lock()->get(new_file).ok());  // a retained menu is never closed

  state->dispatch("pl-file-new");
  ASSERT_EQ(h.app.channel_messages.size(), 1u);
  EXPECT_EQ(h.app.channel_messages[0], (std::pair<uint64_t, json>{2, "pl-file-new"}));

  // A second window's bind answers null and keeps the main page's channel.
  EXPECT_TRUE(bind_page(*resources, *state, "second", PageChannel{3, &h.app}).value().is_null());
  state->dispatch("pl-file-open");
  EXPECT_EQ(h.app.channel_messages.back().first, 2u);
}

TEST_F(FileMenuTest, MenuInterfaceEditsTheTree) {
  MenuTable& t = *resources->lock();
  auto bar = menu_command(t, "create_default", json::object(), "Pellimar").value();
  uint32_t bar_id = bar[0].get<uint32_t>();
  auto tops = menu_command(t, "items", {{"rid", bar_id}}, "Pellimar").value();
  ASSERT_EQ(tops.size(), 6u);
  EXPECT_EQ(menu_command(t, "text", {{"rid", tops[0][0]}}, "Pellimar").value(), "Pellimar");
  auto app_items = menu_command(t, "items", {{"rid", tops[0][0]}}, "Pellimar").value();
  ASSERT_EQ(app_items.size(), 1u);
  EXPECT_EQ(app_items[0][2], "Predefined");
  EXPECT_EQ(menu_command(t, "text", {{"rid", app_items[0][0]}}, "Pellimar").value(), "Quit Pellimar");
  // Asking twice names the same object with the same rid.
  EXPECT_EQ(menu_command(t, "items", {{"rid", bar_id}}, "Pellimar").value(), tops);

  auto removed = menu_command(t, "remove_at", {{"rid", bar_id}, {"position", 1}}, "Pellimar").value();
  EXPECT_EQ(menu_command(t, "text", {{"rid", removed[0]}}, "Pellimar").value(), "File");
  // A position past the end answers null rather than an error.
  EXPECT_TRUE(menu_command(t, "remove_at", {{"rid", bar_id}, {"position", 99}}, "Pellimar").value().is_null());
  // Removing only detaches: the submenu keeps its rid until it is closed, and a second close
  // fails.
  ASSERT_TRUE(close_resource(t, {{"rid", removed[0]}}).ok());
  EXPECT_FALSE(close_resource(t, {{"rid", removed[0]}}).ok());
  EXPECT_EQ(menu_command(t, "items", {{"rid", bar_id}}, "Pellimar").value().size(), 5u);

  // Two refusals: popup has its own error code, and a Menu, unlike an item, takes no text.
  EXPECT_EQ(menu_command(t, "popup", {{"rid", bar_id}}, "Pellimar").error().code(), ErrorCode::kUnavailable);
  EXPECT_FALSE(menu_command(t, "set_text", {{"rid", bar_id}, {"text", "x"}}, "Pellimar").ok());
}

TEST(AcceleratorTest, PageFormsBecomeGtkForms) {
  // An `out` of nullopt marks input that must be refused. "Hyper" is no known modifier, so it is
  // tried as a key and fails there; "CmdOrCtrl+A+B" fails at its second key.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"CmdOrCtrl+N", "<Primary>n"},
      {"CmdOrCtrl+Shift+S", "<Primary><Shift>s"},
      {"Ctrl+Tab", "<Control>Tab"},
      {"Ctrl+Shift+Tab", "<Control><Shift>ISO_Left_Tab"},
      {"CmdOrCtrl+=", "<Primary>equal"},
      {"CmdOrCtrl+-", "<Primary>minus"},
      {"CmdOrCtrl+0", "<Primary>0"},
      {"Ctrl++", "<Control>plus"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+A+B", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk_accelerator(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace app_lib::file_menu
