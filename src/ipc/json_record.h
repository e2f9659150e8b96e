#pragma once

// How the host writes its answers and events: each record type has
// nlohmann's free `to_json(nlohmann::ordered_json&, const Record&)` beside
// it, in the record's own namespace, so a record, a list of records or an
// optional one becomes JSON as `nlohmann::ordered_json(value)`, its keys in
// the order the encoder writes them. Hot answers that are written straight
// to text (core/json_writer.h) keep the same keys and order. Answers are
// sent as text (json_text, ipc/message_text.h).

#include <nlohmann/json.hpp>
#include <optional>

namespace nlohmann {

// An absent value is null (this library version has no encoder of its own
// for std::optional).
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& out, const std::optional<T>& value) {
    if (value) out = *value;
    else out = nullptr;
  }
};

}  // namespace nlohmann
