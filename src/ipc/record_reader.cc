/*
 * Turns JSON into JsonNode trees and reads typed values and records out of them. Text goes through
 * a SAX builder that keeps members in written order, repeated keys included, which a parsed
 * nlohmann value has already lost. The read functions check a node's type and return either the
 * value or an error that says what was found and what was expected. argument_node picks the source
 * for a command's argument, and argument_error puts the argument and command names before a
 * reader's error.
 */
#include "ipc/record_reader.h"

#include "core/debug_text.h"

#include <cmath>
#include <cstdio>

namespace app_lib::ipc {

namespace {

using nlohmann::json;

// Builds JsonNodes from the parser's events.
class NodeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit NodeBuilder(size_t max_depth) : max_depth_(max_depth) {}
  // Holds a finished tree only when the parse succeeds; after a failure it may be half built and
  // is dropped with the builder.
  JsonNode root;
  bool too_deep = false;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool v) override { return add(json(v)); }
  bool number_integer(number_integer_t v) override { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
  bool string(string_t& v) override { return add(json(std::move(v))); }
  bool binary(binary_t& v) override { return add(json::binary(v)); }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    // The empty object only marks the node's kind. Its children go into `members`, or `items` for
    // an array, never into `value`.
    JsonNode* node = place(JsonNode{json::object(), {}, {}});
    open_.push_back(node);
    return true;
  }
  bool key(string_t& k) override {
    // Kept until the value arrives and place() uses it. A nested object may overwrite it freely,
    // since its own node was already placed under the outer key.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    JsonNode* node = place(JsonNode{json::array(), {}, {}});
    open_.push_back(node);
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false ends the parse; read_json_node then words the error, using `too_deep` to
    // tell a depth stop from bad syntax.
    return false;
  }

 private:
  bool add(json v) {
    place(JsonNode{std::move(v), {}, {}});
    return true;
  }
  // Puts a new node where the parser is; the pointer stays valid while the
  // node is open because its container gets no other child meanwhile.
  JsonNode* place(JsonNode node) {
    if (open_.empty()) {
      root = std::move(node);
      return &root;
    }
    JsonNode* parent = open_.back();
    if (parent->value.is_object()) {
      // Appended without looking for an equal key, so read_record can refuse duplicates and
      // find_member can choose the last one.
      parent->members.emplace_back(key_, std::move(node));
      return &parent->members.back().second;
    }
    parent->items.push_back(std::move(node));
    return &parent->items.back();
  }

  bool deeper() {
    // `open_` holds just the containers not yet closed, so siblings do not add up. With a limit of
    // 2, `[[1],[2]]` passes and the third bracket of `[[[` is refused before its node is built.
    if (open_.size() < max_depth_) return true;
    too_deep = true;
    return false;
  }

  size_t max_depth_;
  std::vector<JsonNode*> open_;
  std::string key_;
};

std::string debug_string(const std::string& s) { return debug_quoted(s); }

std::string float_text(double v) {
  // Whole numbers keep one decimal so that they still read as floating point: 3.0 gives "3.0". The
  // bound keeps the text to 19 characters at most, well inside the buffer. Fractions, larger
  // values and non-finite ones take nlohmann's form, where NaN and infinity become "null".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }
  return json(v).dump();
}

}  // namespace

Result<JsonNode> read_json_node(std::string_view text, size_t max_depth) {
  NodeBuilder builder(max_depth);
  // Strict parsing: anything but whitespace after the first value also fails, so `{} x` is "not
  // JSON".
  if (json::sax_parse(text, &builder)) return std::move(builder.root);
  if (builder.too_deep)
    return Error::invalid_argument("nested deeper than " + std::to_string(max_depth) + " levels");
  return Error::invalid_argument("not JSON");
}

std::optional<JsonNode> parse_json_node(std::string_view text) {
  auto node = read_json_node(text);
  if (!node.ok()) return std::nullopt;
  return std::move(node).value();
}

// Recursive, but over a value the router parsed within its nesting limit.
JsonNode json_node(const nlohmann::json& value) {
  // A parsed value has no repeated keys left and iterates them sorted, so a tree built here never
  // triggers read_record's duplicate error and does not show the written order.
  if (value.is_object()) {
    JsonNode node{json::object(), {}, {}};
    node.members.reserve(value.size());
    for (const auto& [k, v] : value.items()) node.members.emplace_back(k, json_node(v));
    return node;
  }
  if (value.is_array()) {
    JsonNode node{json::array(), {}, {}};
    node.items.reserve(value.size());
    for (const auto& v : value) node.items.push_back(json_node(v));
    return node;
  }
  return JsonNode{value, {}, {}};
}

const JsonNode* find_member(const JsonNode& object, std::string_view key) {
  // Searched from the back so that the last of repeated keys wins, as in nlohmann's parser:
  // `{"a":1,"a":2}` gives 2. The result points into `object` and lives no longer than it does.
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::string describe_unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_string(v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const nlohmann::json& value, std::string_view expected) {
  return Error::invalid_argument("invalid type: " + describe_unexpected(value) + ", expected " +
                                 std::string(expected));
}

// For a value of the right kind but out of range, where invalid_type is for the wrong kind. As a
// u32, -1 is an invalid value and 7.0 an invalid type.
Error invalid_value(const nlohmann::json& value, std::string_view expected) {
  return Error::invalid_argument("invalid value: " + describe_unexpected(value) + ", expected " +
                                 std::string(expected));
}

Result<std::string> read_string(const JsonNode& node) {
  if (!node.value.is_string()) return invalid_type(node.value, "a string");
  return node.value.get<std::string>();
}

Result<bool> read_bool(const JsonNode& node) {
  if (!node.value.is_boolean()) return invalid_type(node.value, "a boolean");
  return node.value.get<bool>();
}

Result<uint32_t> read_u32(const JsonNode& node) {
  const auto& v = node.value;
  // Tested first because is_number_integer() is also true for unsigned numbers, and a large one
  // read as int64 would turn negative. 4294967295 passes and 4294967296 is refused.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > UINT32_MAX) return invalid_value(v, "u32");
    return static_cast<uint32_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > static_cast<int64_t>(UINT32_MAX)) return invalid_value(v, "u32");
    return static_cast<uint32_t>(i);
  }
  return invalid_type(v, "u32");
}

Result<double> read_f64(const JsonNode& node) {
  // Integers are accepted too and converted; beyond 2^53 they may be rounded.
  if (!node.value.is_number()) return invalid_type(node.value, "f64");
  return node.value.get<double>();
}

Result<std::vector<std::string>> read_strings(const JsonNode& node) {
  if (!node.value.is_array()) return invalid_type(node.value, "a sequence");
  std::vector<std::string> out;
  out.reserve(node.items.size());
  // The elements are in `items`; `value` is only an empty array. The first element that is not a
  // string ends the read, and its error does not give the position.
  for (const auto& item : node.items) {
    auto s = read_string(item);
    if (!s.ok()) return s.error();
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<void> read_record(const JsonNode& node, std::string_view struct_name,
                         const std::vector<Field>& fields, bool allow_sequence) {
  if (node.value.is_object()) {
    // Unknown keys match no field and are skipped, even when repeated. Readers run in the order of
    // the members, so when an error is returned, earlier fields may already have been read. A
    // member that is null counts as seen and goes to its reader.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : node.members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key) continue;
        if (seen[i]) return Error::invalid_argument("duplicate field `" + key + "`");
        seen[i] = true;
        if (auto r = fields[i].read(member); !r.ok()) return r;
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i])
        return Error::invalid_argument(std::string("missing field `") + fields[i].key + "`");
    return Ok();
  }
  if (allow_sequence && node.value.is_array()) {
    const std::string expected = "struct " + std::string(struct_name) + " with " +
                                 std::to_string(fields.size()) + " elements";
    for (size_t i = 0; i < fields.size(); ++i) {
      // Items match fields by position. With three required fields, `[1]` reads the first and then
      // fails with "invalid length 1"; optional fields past the end are left unread.
      if (i >= node.items.size()) {
        if (!fields[i].required) continue;
        return Error::invalid_argument("invalid length " + std::to_string(i) + ", expected " + expected);
      }
      if (auto r = fields[i].read(node.items[i]); !r.ok()) return r;
    }
    if (node.items.size() > fields.size())
      return Error::invalid_argument("invalid length " + std::to_string(node.items.size()) +
                                     ", expected fewer elements in array");
    return Ok();
  }
  return invalid_type(node.value, "struct " + std::string(struct_name));
}

Result<JsonNode> argument_node(const Args& args, const char* name) {
  // The text is preferred because it still shows repeated keys inside the argument. Each such call
  // parses the whole text again. With no text, or no such member in it, the parsed value is used,
  // and its json() throws if the key is absent there too.
  if (!args.text().empty()) {
    auto whole = read_json_node(args.text());
    if (!whole.ok()) return whole.error();
    // The whole node is ours: take the member out instead of copying it.
    if (const JsonNode* member = find_member(whole.value(), name)) return std::move(*const_cast<JsonNode*>(member));
  }
  return json_node(args.json(name));
}

Error argument_error(const Args& args, const char* name, const Error& cause) {
  // Has the same form as validate_args' messages, for example "invalid args `a` for command `b`:
  // missing field `c`". Errors from argument_node and the readers carry no such prefix themselves.
  return Error::invalid_argument(std::string("invalid args `") + name + "` for command `" + args.command() +
                                 "`: " + cause.detail());
}

}  // namespace app_lib::ipc
