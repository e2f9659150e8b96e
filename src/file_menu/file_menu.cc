/*
 * Carries out the File menu commands on two shared objects: the table of native menu nodes,
 * addressed by resource id, and the state holding the page's channel and the retained snapshot. A
 * page creates objects and installs a menu with a snapshot of its handles; from then on a bind
 * answers that snapshot and the recents can be filled. Updating the recents takes two steps: the
 * slots are checked first, then labelled and attached in work posted to the main thread. Where
 * both objects are used, the table is locked before the state, and that order must be kept.
 */
#include "file_menu/file_menu.h"

#include "file_menu/accelerator.h"

namespace app_lib::file_menu {

namespace {

bool is_main(const std::string& webview) { return webview == "main"; }

// Narrows a page's number to a resource id. In a plain cast -1 or 4294967296 would wrap to some
// other id, so both get the not-found error instead.
Result<uint32_t> as_rid(int64_t value) {
  if (value < 0 || value > static_cast<int64_t>(UINT32_MAX))
    return Error::not_found("resource id " + std::to_string(value) + " not found");
  return static_cast<uint32_t>(value);
}

Error options_error(const std::string& what) {
  return Error::invalid_argument("invalid args `options` for command `file_menu_create`: " + what);
}

}  // namespace

Result<nlohmann::json> bind_page(MenuResources& resources, FileMenuState& state, const std::string& webview,
                                 PageChannel channel) {
  if (!is_main(webview)) return nlohmann::json(nullptr);
  auto table = resources.lock();
  // Bound first, so the page has its channel even when a lookup below fails and the answer is an
  // error.
  state.bind(channel);
  auto retained = state.retained();
  if (!retained) {
    for (uint32_t rid : table->rids())
      if (auto closed = table->close(rid); !closed.ok()) return closed.error();
    return nlohmann::json(nullptr);
  }
  // Works on a copy: the live labels and count go into the answer, and the retained snapshot keeps
  // the values it was installed with.
  MenuSnapshot copy = *retained;
  for (auto& item : copy.items) {
    auto node = table->get(item.rid, {MenuKind::kMenuItem});
    if (!node.ok()) return node.error();
    item.text = (*node)->text;
  }
  auto recent = table->get(copy.recent.rid, {MenuKind::kSubmenu});
  if (!recent.ok()) return recent.error();
  copy.attached_recent_count = static_cast<uint32_t>((*recent)->children.size());
  return encode_snapshot(copy);
}

Result<nlohmann::json> create_object(MenuResources& resources, const std::string& webview,
                                     const nlohmann::json& options) {
  if (!is_main(webview)) return Error::invalid_argument(kRestricted);
  if (!options.is_object()) return options_error("expected an object");
  // Absent and null both read as an empty string; any other non-string is an error naming the
  // field.
  auto text_of = [&options](const char* key) -> Result<std::string> {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::string();
    if (!it->is_string()) return options_error(std::string("`") + key + "` must be a string");
    return it->get<std::string>();
  };
  auto kind = options.find("kind");
  if (kind == options.end() || !kind->is_string()) return options_error("`kind` must be a string");
  auto id = text_of("id");
  auto text = text_of("text");
  auto item = text_of("item");
  auto accelerator = text_of("accelerator");
  // All four fields are checked for every kind, so a Separator with a numeric `id` is refused
  // although its id is never used.
  for (const auto* r : {&id, &text, &item, &accelerator})
    if (!r->ok()) return r->error();
  bool enabled = true;
  if (auto e = options.find("enabled"); e != options.end() && !e->is_null()) {
    if (!e->is_boolean()) return options_error("`enabled` must be a boolean");
    enabled = e->get<bool>();
  }

  auto table = resources.lock();
  const std::string k = kind->get<std::string>();
  if (k == "MenuItem") {
    auto node = table->make_node(MenuKind::kMenuItem, *id, *text, enabled);
    // The GTK form is tried here only to refuse a bad accelerator; the node keeps the page's own
    // spelling. An empty string is refused, while null means none.
    if (options.contains("accelerator") && !options["accelerator"].is_null()) {
      if (!gtk_accelerator(*accelerator)) return Error::invalid_argument("invalid accelerator: " + *accelerator);
      node->accelerator = *accelerator;
    }
    // Added last, so a refused request leaves no entry in the table.
    uint32_t rid = table->add(node);
    return item_ref(rid, *node);
  }
  if (k == "Submenu") {
    auto node = table->make_node(MenuKind::kSubmenu, *id, *text, enabled);
    if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
      if (!items->is_array()) return options_error("`items` must be an array of resource ids");
      for (const auto& v : *items) {
        if (!v.is_number_integer()) return options_error("`items` must be an array of resource ids");
        auto rid = as_rid(v.get<int64_t>());
        if (!rid.ok()) return rid.error();
        // The half-built submenu is released with `node` on any failure.
        auto child = table->get(*rid, {MenuKind::kMenuItem, MenuKind::kSubmenu, MenuKind::kPredefined});
        if (!child.ok()) return child.error();
        node->children.push_back(*child);
      }
    }
    uint32_t rid = table->add(node);
    return item_ref(rid, *node);
  }
  if (k == "Predefined") {
    NodePtr node;
    if (*item == "Separator") node = table->make_predefined(Predefined::kSeparator);
    else if (*item == "CloseWindow") node = table->make_predefined(Predefined::kCloseWindow, "Close Window");
    else return Error::invalid_argument(kUnsupportedPredefined);
    uint32_t rid = table->add(node);
    return item_ref(rid, *node);
  }
  return options_error("unknown kind `" + k + "`");
}

Result<nlohmann::json> install_menu(MenuResources& resources, FileMenuState& state, const std::string& webview,
                                    int64_t rid_value, const nlohmann::json& snapshot_json) {
  if (!is_main(webview)) return nlohmann::json(nullptr);
  auto snapshot = decode_snapshot(snapshot_json);
  if (!snapshot.ok())
    return Error::invalid_argument("invalid args `snapshot` for command `file_menu_install`: " +
                                   snapshot.error().detail());
  auto table = resources.lock();
  // Everything is checked before anything is set, so a failed install leaves the previous menu and
  // snapshot in place. The id comparison catches a handle whose rid names a different item.
  for (const auto& item : snapshot->items) {
    auto node = table->get(item.rid, {MenuKind::kMenuItem});
    if (!node.ok()) return node.error();
    if ((*node)->id != item.id) return Error::invalid_argument(kIdentityMismatch);
  }
  if (auto recent = table->get(snapshot->recent.rid, {MenuKind::kSubmenu}); !recent.ok()) return recent.error();
  auto rid = as_rid(rid_value);
  if (!rid.ok()) return rid.error();
  auto menu = table->get(*rid, {MenuKind::kMenu});
  if (!menu.ok()) return menu.error();
  table->set_app_menu(*menu);
  state.retain(std::move(snapshot.value()));
  return nlohmann::json(nullptr);
}

Result<RecentsPlan> plan_recents(MenuResources& resources, FileMenuState& state, const std::string& webview) {
  if (!is_main(webview)) return Error::invalid_argument(kRestricted);
  auto table = resources.lock();
  auto snapshot = state.retained();
  if (!snapshot) return Error::invalid_argument(kNotInstalled);
  RecentsPlan plan;
  auto submenu = table->get(snapshot->recent.rid, {MenuKind::kSubmenu});
  if (!submenu.ok()) return submenu.error();
  plan.submenu = *submenu;
  // The number of ids with the prefix fixes which slots must exist: three of them require exactly
  // 0, 1 and 2. With 0, 1 and 7 the search for slot 2 fails, and a duplicate 0 leaves a gap in the
  // same way.
  size_t count = 0;
  for (const auto& item : snapshot->items)
    if (item.id.rfind(kRecentPrefix, 0) == 0) ++count;
  for (size_t n = 0; n < count; ++n) {
    const std::string want = kRecentPrefix + std::to_string(n);
    const ItemHandle* handle = nullptr;
    for (const auto& item : snapshot->items) {
      if (item.id == want) {
        handle = &item;
        break;
      }
    }
    if (!handle) return Error::invalid_argument(kMissingSlot);
    auto node = table->get(handle->rid, {MenuKind::kMenuItem});
    if (!node.ok()) return node.error();
    if ((*node)->id != want) return Error::invalid_argument(kSlotMismatch);
    plan.slots.push_back(*node);
  }
  return plan;
}

Result<void> apply_recents(MenuResources& resources, const RecentsPlan& plan, const std::vector<std::string>& texts,
                           bool enabled) {
  auto table = resources.lock();
  const size_t n = texts.size();
  // Refused before the first label changes, so too many texts leave the menu untouched. The check
  // also keeps the slot ranges below in bounds.
  if (n > plan.slots.size()) return Error::invalid_argument(kTooMany);
  for (size_t i = 0; i < n; ++i) table->set_text(plan.slots[i], texts[i]);
  const auto& held = plan.submenu->children;
  // The attached children may stay when they are exactly the first slots, in order, and no more
  // than n. Three held and five texts: only slots 3 and 4 are inserted. Five held and two texts:
  // all five are removed, then slots 0 and 1 are inserted again.
  bool prefix = held.size() <= n;
  for (size_t i = 0; prefix && i < held.size(); ++i) prefix = held[i] == plan.slots[i];
  if (prefix) {
    size_t from = held.size();
    std::vector<NodePtr> more(plan.slots.begin() + static_cast<long>(from), plan.slots.begin() + static_cast<long>(n));
    if (!more.empty()) table->insert_children(plan.submenu, from, more);
  } else {
    while (!plan.submenu->children.empty()) table->remove_child_at(plan.submenu, 0);
    table->insert_children(plan.submenu, 0,
                           std::vector<NodePtr>(plan.slots.begin(), plan.slots.begin() + static_cast<long>(n)));
  }
  table->set_enabled(plan.submenu, n > 0 && enabled);
  return Ok();
}

namespace {

// Calls `done` once: with the main thread's result, or with kDropped when the
// posted work is destroyed without running.
class OnceReply {
 public:
  explicit OnceReply(std::function<void(Result<void>)> done) : done_(std::move(done)) {}
  ~OnceReply() {
    if (!fired_) done_(Error::internal(kDropped));
  }
  void fire(Result<void> r) {
    // Set before the call, so the destructor stays quiet even if `done_` throws.
    fired_ = true;
    done_(std::move(r));
  }

 private:
  std::function<void(Result<void>)> done_;
  bool fired_ = false;
};

}  // namespace

void set_recents(Env& env, MenuResources& resources, FileMenuState& state, const std::string& webview,
                 std::vector<std::string> texts, bool enabled, std::function<void(Result<void>)> done) {
  auto plan = plan_recents(resources, state, webview);
  if (!plan.ok()) {
    done(plan.error());
    return;
  }
  // Shared, so that copies of the posted closure hold one reply between them; when the last one
  // goes without having run, the drop is reported.
  auto reply = std::make_shared<OnceReply>(std::move(done));
  // `resources` is captured by reference and must outlive the posted work. The plan carries the
  // nodes themselves, so step two needs no lookup by rid.
  env.post_to_main([&resources, plan = std::move(plan.value()), texts = std::move(texts), enabled, reply] {
    reply->fire(apply_recents(resources, plan, texts, enabled));
  });
}

}  // namespace app_lib::file_menu
