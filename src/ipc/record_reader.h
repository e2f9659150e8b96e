#pragma once

// Strict reading of the JSON records the page sends (the scan configuration,
// the watch filter): fields in document order, a repeated key refused with
// "duplicate field `{}`", a missing one with "missing field `{}`", and a
// wrong value with "invalid type: {found}, expected {wanted}" or "invalid
// value: ...", the wording of the program's other JSON readers. nlohmann's
// own parser keeps only the last of repeated keys, so records are read from
// a JsonNode, which keeps them all.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ipc/args.h"
#include "ipc/message_text.h"

namespace app_lib::ipc {

// A JSON value whose objects remember every member in order. Each value is
// held once: a scalar in `value`, an object's or array's contents only in
// `members` or `items` (its `value` is an empty object or array, telling the
// kind), so building and reading a node costs time in proportion to its text.
struct JsonNode {
  nlohmann::json value;
  std::vector<std::pair<std::string, JsonNode>> members;  // objects: in order, repeats kept
  std::vector<JsonNode> items;                            // arrays
};

// Parses JSON text. Errors (invalid_argument): "nested deeper than {n}
// levels" past `max_depth` nested objects and arrays, "not JSON" otherwise.
Result<JsonNode> read_json_node(std::string_view text, size_t max_depth = kMaxArgsDepth);
// Parses JSON text; none when it is not JSON or nests too deep.
std::optional<JsonNode> parse_json_node(std::string_view text);
// A node for an already parsed value (members in the value's own order).
JsonNode json_node(const nlohmann::json& value);
// The last member named `key` of an object node, as nlohmann would keep it.
const JsonNode* find_member(const JsonNode& object, std::string_view key);

// How a value that was not wanted is described: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);
Error invalid_type(const nlohmann::json& value, std::string_view expected);
Error invalid_value(const nlohmann::json& value, std::string_view expected);

// Value readers (errors: invalid_argument with the reader's message).
Result<std::string> read_string(const JsonNode& node);
Result<bool> read_bool(const JsonNode& node);
Result<uint32_t> read_u32(const JsonNode& node);
Result<double> read_f64(const JsonNode& node);
Result<std::vector<std::string>> read_strings(const JsonNode& node);
// Null reads as none; anything else as the inner reader decides.
template <typename T>
Result<std::optional<T>> read_optional(const JsonNode& node, Result<T> (*inner)(const JsonNode&)) {
  if (node.value.is_null()) return std::optional<T>();
  auto v = inner(node);
  if (!v.ok()) return v.error();
  return std::optional<T>(std::move(v).value());
}

// One field of a record: its key, whether it must be given (an optional one
// keeps the default its reader's target already holds), and the reader that
// stores its value.
struct Field {
  const char* key;
  bool required;
  std::function<Result<void>(const JsonNode&)> read;
};

// Reads a record: as an object, member by member in document order (unknown
// keys skipped); as an array, element by element in field order, an absent
// required element failing with "invalid length {i}, expected struct {name}
// with {n} elements" and surplus ones with "invalid length {n}, expected
// fewer elements in array" (only when `allow_sequence`); anything else fails
// with "invalid type: ..., expected struct {name}".
Result<void> read_record(const JsonNode& node, std::string_view struct_name,
                         const std::vector<Field>& fields, bool allow_sequence = true);

// A command argument as a node: read from the call's text when the router kept
// it (so repeated keys inside the argument are refused), else from the decoded
// arguments. Errors: those of read_json_node for a kept text.
Result<JsonNode> argument_node(const Args& args, const char* name);
// "invalid args `{name}` for command `{command}`: {detail}".
Error argument_error(const Args& args, const char* name, const Error& cause);

// Decodes the argument `name` with `decode`, naming the argument on failure.
template <typename T, typename Decode>
Result<T> decode_argument(const Args& args, const char* name, Decode decode) {
  Result<JsonNode> node = argument_node(args, name);
  if (!node.ok()) return argument_error(args, name, node.error());
  Result<T> decoded = decode(node.value());
  if (!decoded.ok()) return argument_error(args, name, decoded.error());
  return decoded;
}

}  // namespace app_lib::ipc
