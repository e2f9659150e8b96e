/*
 * Checks the JSON arguments of a command against its list of specs and reads them out as C++
 * values. validate_args looks at presence, then shape, then NUL characters in paths, and stops at
 * the first failure. The Args getters do not check shapes themselves, so validation has to come
 * first; a value of the wrong type would make the JSON library throw.
 */
#include "ipc/args.h"

#include <algorithm>

namespace app_lib {

namespace {

// Gives the wording for "expected ..." errors. Paths read as plain strings here, because the shape
// is the same and only the NUL check tells them apart.
std::string_view type_name(ArgType t) {
  switch (t) {
    case ArgType::kString: return "a string";
    case ArgType::kPath: return "a string";
    case ArgType::kPathList: return "a sequence of strings";
    case ArgType::kBool: return "a boolean";
    case ArgType::kNumber: return "a number";
    case ArgType::kInteger: return "an integer";
    case ArgType::kStringList: return "a sequence of strings";
    case ArgType::kNumberList: return "a sequence of numbers";
    case ArgType::kBytes: return "a sequence of bytes";
    case ArgType::kObject: return "a map";
    case ArgType::kObjectList: return "a sequence of maps";
    case ArgType::kChannel: return "a channel";
    case ArgType::kEnum: return "a variant";
    case ArgType::kAny: return "a value";
  }
  return "a value";
}

// An empty array passes, since no element fails the test; anything but an array does not.
bool all_of(const nlohmann::json& v, bool (*pred)(const nlohmann::json&)) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!pred(e)) return false;
  return true;
}

// Looks only at the JSON shape; what a string or number means is left to the command.
bool shape_ok(const ArgSpec& spec, const nlohmann::json& v) {
  switch (spec.type) {
    case ArgType::kString:
    case ArgType::kPath: return v.is_string();
    case ArgType::kBool: return v.is_boolean();
    case ArgType::kNumber: return v.is_number();
    // A float is accepted when dropping its fraction changes nothing: 3.0 passes, 3.5 does not.
    case ArgType::kInteger:
      return v.is_number_integer() ||
             (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<int64_t>(v.get<double>())));
    case ArgType::kStringList:
    case ArgType::kPathList:
      return all_of(v, [](const nlohmann::json& e) { return e.is_string(); });
    case ArgType::kNumberList:
      return all_of(v, [](const nlohmann::json& e) { return e.is_number(); });
    case ArgType::kBytes:
      // Each element must be a non-negative integer up to 255, so the later cast to a byte in
      // Args::bytes() loses nothing.
      return all_of(v, [](const nlohmann::json& e) {
        return e.is_number_unsigned() && e.get<uint64_t>() <= 255;
      });
    case ArgType::kObject: return v.is_object();
    case ArgType::kObjectList:
      return all_of(v, [](const nlohmann::json& e) { return e.is_object(); });
    case ArgType::kChannel:
      return v.is_object() && v.contains("__channel__") && v["__channel__"].is_number_unsigned();
    case ArgType::kEnum:
      if (!v.is_string()) return false;
      for (const auto& c : spec.choices)
        if (c == v.get<std::string>()) return true;
      return false;
    case ArgType::kAny: return true;
  }
  return false;
}

bool has_nul(const nlohmann::json& v) {
  // get_ref throws unless the value is a string, so the shape must have been checked before.
  return v.get_ref<const std::string&>().find('\0') != std::string::npos;
}

// Every path the page sends meets the platform as a NUL-terminated string,
// which would silently end at the first NUL and name another file.
bool holds_nul_path(ArgType type, const nlohmann::json& v) {
  if (type == ArgType::kPath) return has_nul(v);
  if (type == ArgType::kPathList) return std::any_of(v.begin(), v.end(), has_nul);
  return false;
}

}  // namespace

// Null arguments count as an empty object, so a command whose specs are all optional accepts them.
// Keys without a spec are ignored.
Result<void> validate_args(const std::string& command, const nlohmann::json& args,
                           const std::vector<ArgSpec>& specs) {
  auto fail = [&](const std::string& key, const std::string& reason) {
    return Error::invalid_argument("invalid args `" + key + "` for command `" + command +
                                   "`: " + reason);
  };
  if (!args.is_object() && !args.is_null()) {
    return Error::invalid_argument("invalid args for command `" + command +
                                   "`: the arguments must be an object");
  }
  for (const auto& spec : specs) {
    // An explicit null is treated like a missing key. The order matters: indexing a const JSON
    // object requires that the key exists.
    bool present = args.is_object() && args.contains(spec.key) && !args[spec.key].is_null();
    if (!present) {
      if (spec.optional) continue;
      return fail(spec.key, "command " + command + " missing required key " + spec.key);
    }
    const nlohmann::json& value = args[spec.key];
    if (!shape_ok(spec, value)) {
      std::string reason = "expected " + std::string(type_name(spec.type));
      if (spec.type == ArgType::kEnum) {
        reason = "unknown variant, expected one of";
        // Builds a list such as "expected one of `a`, `b`", with a comma before each choice but
        // the first.
        for (size_t i = 0; i < spec.choices.size(); ++i)
          reason += (i ? ", `" : " `") + spec.choices[i] + "`";
      }
      return fail(spec.key, reason);
    }
    // Must follow the shape check, as the search for NUL reads the value as a string or a list of
    // strings.
    if (holds_nul_path(spec.type, value)) return fail(spec.key, "path contains a NUL character");
  }
  return Ok();
}

// The static empty string gives callers a valid reference even when there is no text.
const std::string& Args::text() const {
  static const std::string none;
  return text_ ? *text_ : none;
}

// The optional getters return no value for an absent argument, so a caller can tell it from an
// empty string, false or an empty list.
std::optional<std::string> Args::opt_string(const char* key) const {
  if (!present(key)) return std::nullopt;
  return raw().at(key).get<std::string>();
}

std::optional<bool> Args::opt_boolean(const char* key) const {
  if (!present(key)) return std::nullopt;
  return raw().at(key).get<bool>();
}

std::optional<std::vector<std::string>> Args::opt_strings(const char* key) const {
  if (!present(key)) return std::nullopt;
  return raw().at(key).get<std::vector<std::string>>();
}

// Turns an array of numbers into raw bytes: [104, 105] becomes "hi". The key has to be present,
// because at() throws for a missing one.
std::string Args::bytes(const char* key) const {
  std::string out;
  const auto& arr = raw().at(key);
  out.reserve(arr.size());
  for (const auto& b : arr) out.push_back(static_cast<char>(b.get<uint64_t>()));
  return out;
}

}  // namespace app_lib
