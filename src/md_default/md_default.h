#pragma once

// The system's default application for Markdown files: what it is, which
// installed applications could be it, and making one of them (or this
// program) the default. The platform's registry sits behind `MarkdownApps`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace app_lib::md_default {

struct MarkdownHandler {
  std::string id;
  std::string name;  // empty when the application has no name to show
};

// The platform's application registry for the Markdown content type.
class MarkdownApps {
 public:
  virtual ~MarkdownApps() = default;
  virtual std::optional<MarkdownHandler> current_default() = 0;
  // Every application declaring it opens Markdown, in the registry's order.
  virtual std::vector<MarkdownHandler> handlers() = 0;
  // This program's own id in the registry; empty when it cannot tell.
  virtual std::string own_id() = 0;
  virtual Result<void> set_default(const std::string& id) = 0;
};

// Managed state holding the registry of the running platform.
struct MarkdownAppsState {
  std::shared_ptr<MarkdownApps> apps;
  std::string configured_id;  // the registry id made from the configured identifier
};

inline constexpr const char* kNoRunningApp = "Could not identify the running application";
inline constexpr const char* kInvalidId = "Invalid application identifier";
inline constexpr const char* kNoLongerAvailable = "That application is no longer available";

// Ids compare with the ASCII letters folded, as registries differ in case.
bool same_id(const std::string& a, const std::string& b);

// {current, candidates, ours}: candidates listed once per id, only those with
// a name, sorted by lower-cased name (stable among equal names).
Result<nlohmann::json> md_default_status_sync(MarkdownApps& apps, const std::string& fallback_id);
// Makes `id` (ours or a candidate) the default; answers the handler after the change.
Result<nlohmann::json> md_default_set_sync(MarkdownApps& apps, const std::string& id, const std::string& fallback_id);

}  // namespace app_lib::md_default
