#pragma once

// The watch filter as the page sends it (`filter` of the watch command):
// camelCase keys, or an array of the nine fields in order.

#include "core/result.h"
#include "ipc/record_reader.h"
#include "watch_filter/watch_filter.h"

namespace app_lib::watch_filter {

// Errors (invalid_argument): "missing field `{}`", "duplicate field `{}`",
// "invalid length {i}, expected struct WatchFilterConfig with 9 elements",
// and the value readers' type messages.
Result<WatchFilterConfig> read_watch_filter(const ipc::JsonNode& node);

}  // namespace app_lib::watch_filter
