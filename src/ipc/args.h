#pragma once

// Declarative argument decoding. Each command lists its camelCase keys and
// their shapes; the router checks them all before the command's body runs and
// rejects with a message naming the key and the command.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace app_lib {

enum class ArgType {
  kString,
  kPath,        // a string without NUL: the platform would cut the path there
  kPathList,    // a sequence of kPath
  kBool,
  kNumber,      // any JSON number
  kInteger,     // a whole number that fits in int64
  kStringList,
  kNumberList,
  kBytes,       // array of integers 0..255
  kObject,
  kObjectList,
  kChannel,     // {"__channel__": id} made by the page bridge
  kEnum,        // one of `choices`
  kAny,
};

struct ArgSpec {
  std::string key;
  ArgType type;
  bool optional = false;
  std::vector<std::string> choices = {};
};

// The same shape, not required.
inline ArgSpec opt(ArgSpec spec) {
  spec.optional = true;
  return spec;
}

// Checks `args` against `specs`. Error detail:
// "invalid args `{key}` for command `{command}`: {reason}"; a path holding a
// NUL character gives the reason "path contains a NUL character".
Result<void> validate_args(const std::string& command, const nlohmann::json& args,
                           const std::vector<ArgSpec>& specs);

// Typed access to arguments that validate_args accepted. Reading a key that
// was not declared, or with another type, is a programming error (throws).
// Copies share the one parsed value: handlers capture Args into their tasks,
// and a note's text must not be copied at each step of its way.
class Args {
 public:
  Args(std::string command, nlohmann::json args, std::string text = {})
      : Args(std::move(command), std::make_shared<const nlohmann::json>(std::move(args)),
             text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  Args(std::string command, std::shared_ptr<const nlohmann::json> args,
       std::shared_ptr<const std::string> text)
      : command_(std::move(command)), args_(std::move(args)), text_(std::move(text)) {}

  const std::string& command() const { return command_; }
  const nlohmann::json& raw() const { return *args_; }
  // The arguments as the page wrote them (JSON text), or "" when they came
  // as a value. The parsed value keeps only the last of repeated keys; a
  // command that must refuse repeated keys reads them from here.
  const std::string& text() const;

  std::string string(const char* key) const { return raw().at(key).get<std::string>(); }
  std::optional<std::string> opt_string(const char* key) const;
  bool boolean(const char* key) const { return raw().at(key).get<bool>(); }
  std::optional<bool> opt_boolean(const char* key) const;
  double number(const char* key) const { return raw().at(key).get<double>(); }
  int64_t integer(const char* key) const { return raw().at(key).get<int64_t>(); }
  std::vector<std::string> strings(const char* key) const {
    return raw().at(key).get<std::vector<std::string>>();
  }
  std::optional<std::vector<std::string>> opt_strings(const char* key) const;
  std::string bytes(const char* key) const;
  uint64_t channel(const char* key) const { return raw().at(key).at("__channel__").get<uint64_t>(); }
  const nlohmann::json& json(const char* key) const { return raw().at(key); }

 private:
  bool present(const char* key) const { return raw().contains(key) && !raw().at(key).is_null(); }
  std::string command_;
  std::shared_ptr<const nlohmann::json> args_;
  std::shared_ptr<const std::string> text_;  // null when not kept
};

}  // namespace app_lib
