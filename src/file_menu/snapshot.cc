/*
 * Converts menu snapshots to and from JSON and keeps no state. Decoding walks from the snapshot to
 * its handles and then to single values, passing down a path such as "snapshot.items[2].rid" for
 * use in messages. The first failure is returned unchanged through every level, so no partly
 * filled snapshot gets out. Encoding mirrors this, and its output satisfies the checks made by
 * decoding.
 */
#include "file_menu/snapshot.h"

namespace app_lib::file_menu {

namespace {

// Accepts 0 to 4294967295. A value such as 7.0 is refused, because the JSON library stores it as
// floating point.
Result<uint32_t> decode_u32(const nlohmann::json& v, const std::string& where) {
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) ||
      v.get<uint64_t>() > UINT32_MAX)
    return Error::invalid_argument(where + ": expected an unsigned 32-bit integer");
  return static_cast<uint32_t>(v.get<uint64_t>());
}

// A missing key and a wrong type give the same error; an empty string passes.
Result<std::string> decode_string(const nlohmann::json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return Error::invalid_argument(where + "." + key + ": expected a string");
  return it->get<std::string>();
}

// Requires rid, id and text, and ignores unknown keys. The rid is checked for range only, not for
// whether a table knows it.
Result<ItemHandle> decode_handle(const nlohmann::json& v, const std::string& where) {
  if (!v.is_object()) return Error::invalid_argument(where + ": expected an object");
  ItemHandle h;
  auto rid_it = v.find("rid");
  if (rid_it == v.end()) return Error::invalid_argument(where + ".rid: missing");
  auto rid = decode_u32(*rid_it, where + ".rid");
  if (!rid.ok()) return rid.error();
  h.rid = *rid;
  auto id = decode_string(v, "id", where);
  if (!id.ok()) return id.error();
  h.id = *id;
  auto text = decode_string(v, "text", where);
  if (!text.ok()) return text.error();
  h.text = *text;
  // Null counts as absent. Once options is an object, its text and enabled become required, and
  // only the accelerator may be missing or null.
  if (auto o = v.find("options"); o != v.end() && !o->is_null()) {
    if (!o->is_object()) return Error::invalid_argument(where + ".options: expected an object");
    ItemOptions opts;
    auto t = decode_string(*o, "text", where + ".options");
    if (!t.ok()) return t.error();
    opts.text = *t;
    auto e = o->find("enabled");
    if (e == o->end() || !e->is_boolean()) return Error::invalid_argument(where + ".options.enabled: expected a boolean");
    opts.enabled = e->get<bool>();
    if (auto a = o->find("accelerator"); a != o->end() && !a->is_null()) {
      if (!a->is_string()) return Error::invalid_argument(where + ".options.accelerator: expected a string or null");
      opts.accelerator = a->get<std::string>();
    }
    h.options = opts;
  }
  return h;
}

nlohmann::json encode_handle(const ItemHandle& h) {
  nlohmann::json out = {{"rid", h.rid}, {"id", h.id}, {"text", h.text}};
  if (h.options) {
    // The explicit json around the accelerator gives both arms of the conditional one type, so
    // nullptr turns into JSON null.
    out["options"] = {{"text", h.options->text},
                      {"enabled", h.options->enabled},
                      {"accelerator", h.options->accelerator ? nlohmann::json(*h.options->accelerator) : nullptr}};
  }
  return out;
}

}  // namespace

Result<MenuSnapshot> decode_snapshot(const nlohmann::json& value) {
  if (!value.is_object()) return Error::invalid_argument("snapshot: expected an object");
  MenuSnapshot s;
  auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return Error::invalid_argument("snapshot.items: expected an array");
  for (size_t i = 0; i < items->size(); ++i) {
    // The index goes into the path, so a bad third element is reported as snapshot.items[2].
    auto h = decode_handle((*items)[i], "snapshot.items[" + std::to_string(i) + "]");
    if (!h.ok()) return h.error();
    s.items.push_back(std::move(h.value()));
  }
  auto recent = value.find("recent");
  if (recent == value.end()) return Error::invalid_argument("snapshot.recent: missing");
  auto r = decode_handle(*recent, "snapshot.recent");
  if (!r.ok()) return r.error();
  s.recent = std::move(r.value());
  // Absent or null leaves the count at 0. The count is not compared with the number of items.
  if (auto c = value.find("attachedRecentCount"); c != value.end() && !c->is_null()) {
    auto n = decode_u32(*c, "snapshot.attachedRecentCount");
    if (!n.ok()) return n.error();
    s.attached_recent_count = *n;
  }
  return s;
}

nlohmann::json encode_snapshot(const MenuSnapshot& s) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& h : s.items) items.push_back(encode_handle(h));
  return {{"items", items}, {"recent", encode_handle(s.recent)}, {"attachedRecentCount", s.attached_recent_count}};
}

}  // namespace app_lib::file_menu
