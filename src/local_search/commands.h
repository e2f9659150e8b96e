#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "core/result.h"
#include "ipc/args.h"
#include "ipc/router.h"
#include "local_search/registry.h"
#include "local_search/scan.h"

namespace app_lib::local_search {

// Registers the seven local_search_ commands.
void register_local_search_commands(Router& router);

// The `entries` argument: every field of a registration must be given once.
// Errors: "invalid args `entries` for command `{command}`: missing field
// `{}`" / "duplicate field `{}`" / the readers' type texts.
Result<std::vector<Registration>> registrations_from_args(const Args& args);

// The scan's answer as JSON text written directly (a common word can hit
// thousands of notes); each snippet is a JSON string of its UTF-16 code
// units, a lone surrogate written as its \u escape.
std::string search_hits_text(const std::vector<SearchHit>& hits);
void to_json(nlohmann::ordered_json& out, const IndexHead& head);
void to_json(nlohmann::ordered_json& out, const IndexBaseline& baseline);

}  // namespace app_lib::local_search
