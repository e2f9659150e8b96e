#pragma once

// The text side of an IPC message: the arguments' JSON text parsed once, with
// a nesting limit, and answers written straight into the text the page gets.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace app_lib {

// No command takes arguments nested anywhere near this deep; the limit keeps
// a hostile message from costing more than a bounded stack and time.
inline constexpr size_t kMaxArgsDepth = 512;

// Room a parse wants after the text: a string whose capacity leaves this much
// beyond its size is parsed in place, any other one is copied first.
inline constexpr size_t kArgsTextPadding = 64;

// Parses the arguments' JSON text of `command`. Errors (invalid_argument):
//   "invalid args for command `{command}`: nested deeper than 512 levels"
//   "invalid args for command `{command}`: not JSON: {reason}", where a lone
//   UTF-16 surrogate escape (which no UTF-8 text can hold) is named as such.
// Any thread.
Result<nlohmann::json> parse_args_text(const std::string& command, const std::string& text,
                                       size_t max_depth = kMaxArgsDepth);

// Appends `value` as compact JSON to `out`; invalid UTF-8 becomes U+FFFD.
void append_json(std::string& out, const nlohmann::json& value);
// The compact JSON text of an answer or event, keys in their order; invalid
// UTF-8 becomes U+FFFD. The answers are built from decoded names, so they are
// valid UTF-8; the replacement keeps a stray byte from failing a whole
// answer all the same.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace app_lib
