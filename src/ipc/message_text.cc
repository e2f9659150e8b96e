#include "ipc/message_text.h"

#include "core/json_writer.h"

#include <simdjson.h>

#include <memory>
#include <optional>

namespace app_lib {

namespace {

using nlohmann::json;

// Parsers keep their buffers between messages; a message larger than this
// gets a parser of its own, so one huge call does not stay resident in every
// thread that ever parsed one.
constexpr size_t kKeptParserBytes = 4u << 20;
static_assert(kArgsTextPadding == simdjson::SIMDJSON_PADDING);

json to_json(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: {
      json out = json::array();
      simdjson::dom::array a;
      if (e.get(a) != simdjson::SUCCESS) return out;  // the type says it is one
      out.get_ref<json::array_t&>().reserve(a.size());
      for (simdjson::dom::element item : a) out.push_back(to_json(item));
      return out;
    }
    case T::OBJECT: {
      json out = json::object();
      simdjson::dom::object o;
      if (e.get(o) != simdjson::SUCCESS) return out;
      // operator[] keeps the last of repeated keys, as nlohmann's own parser does.
      for (auto field : o) out[std::string(field.key)] = to_json(field.value);
      return out;
    }
    case T::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      // nlohmann reads every non-negative integer as unsigned; the argument
      // checks (bytes, channels) rely on that.
      return v >= 0 ? json(static_cast<uint64_t>(v)) : json(v);
    }
    case T::UINT64: return json(e.get_uint64().value_unsafe());
    case T::DOUBLE: return json(e.get_double().value_unsafe());
    case T::STRING: return json(std::string(e.get_string().value_unsafe()));
    case T::BOOL: return json(e.get_bool().value_unsafe());
    case T::NULL_VALUE: return json(nullptr);
  }
  return json(nullptr);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The first \uXXXX escape of a surrogate without its partner, if any. Only
// run on text that already failed to parse.
std::optional<std::string> lone_surrogate_escape(std::string_view text) {
  auto unit_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    for (size_t k = 2; k < 6; ++k)
      if (!is_hex(text[i + k])) return -1;
    return std::stoi(std::string(text.substr(i + 2, 4)), nullptr, 16);
  };
  for (size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] != 'u') {
      ++i;  // an escaped character, possibly a backslash
      continue;
    }
    int unit = unit_at(i);
    if (unit < 0) continue;
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (high || low) return std::string(text.substr(i, 6));
    i += 5;
  }
  return std::nullopt;
}

// Integers beyond 64 bits, which JSON.stringify writes for large numbers,
// read as floating point as nlohmann does; the nesting limit still holds.
Result<json> parse_with_nlohmann(const std::string& text, size_t max_depth, const std::string& prefix) {
  struct TooDeep {};
  try {
    json out = json::parse(
        text,
        [max_depth](int depth, json::parse_event_t event, json&) {
          if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
              static_cast<size_t>(depth) >= max_depth)
            throw TooDeep{};
          return true;
        },
        false);
    if (out.is_discarded()) return Error::invalid_argument(prefix + "not JSON");
    return out;
  } catch (const TooDeep&) {
    return Error::invalid_argument(prefix + "nested deeper than " + std::to_string(max_depth) + " levels");
  }
}

}  // namespace

Result<json> parse_args_text(const std::string& command, const std::string& text, size_t max_depth) {
  const std::string prefix = "invalid args for command `" + command + "`: ";
  thread_local std::unique_ptr<simdjson::dom::parser> kept;
  std::unique_ptr<simdjson::dom::parser> own;
  simdjson::dom::parser* parser;
  if (text.size() <= kKeptParserBytes) {
    if (!kept) kept = std::make_unique<simdjson::dom::parser>();
    parser = kept.get();
  } else {
    own = std::make_unique<simdjson::dom::parser>();
    parser = own.get();
  }
  if (parser->max_depth() != max_depth) {
    if (parser->allocate(std::max<size_t>(parser->capacity(), 1), max_depth) != simdjson::SUCCESS)
      return Error::internal(prefix + "out of memory");
  }
  const bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
  simdjson::dom::element root;
  auto error = parser->parse(text.data(), text.size(), !padded).get(root);
  switch (error) {
    case simdjson::SUCCESS: return to_json(root);
    case simdjson::DEPTH_ERROR:
      return Error::invalid_argument(prefix + "nested deeper than " + std::to_string(max_depth) + " levels");
    case simdjson::NUMBER_ERROR: return parse_with_nlohmann(text, max_depth, prefix);
    case simdjson::MEMALLOC:
    case simdjson::CAPACITY: return Error::internal(prefix + "too large to read");
    default: break;
  }
  if (auto escape = lone_surrogate_escape(text))
    return Error::invalid_argument(prefix + "not JSON: the text holds a lone UTF-16 surrogate (" + *escape +
                                   "), which cannot be stored as text");
  return Error::invalid_argument(prefix + "not JSON (" + simdjson::error_message(error) + ")");
}

namespace {

template <typename Json>
void append_with_nlohmann(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       Json::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

// Strings, a note's text above all, are written by the fast string writer;
// everything else as nlohmann writes it.
template <typename Json>
void append_any_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_any_json(out, Json(key));
        out.push_back(':');
        append_any_json(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_any_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: {
      const auto& s = value.template get_ref<const std::string&>();
      if (simdjson::validate_utf8(s.data(), s.size())) return static_cast<void>(append_json_string(out, s));
      return append_with_nlohmann(out, value);  // replaces what is not UTF-8
    }
    default: return append_with_nlohmann(out, value);
  }
}

}  // namespace

void append_json(std::string& out, const nlohmann::json& value) { append_any_json(out, value); }

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_any_json(out, value);
  return out;
}

}  // namespace app_lib
