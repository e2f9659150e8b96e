/*
 * Decodes a JSON record into a ScanTreeConfig and writes such a config back out as fixed text for
 * hashing. A table of Field entries pairs the keys with callbacks that fill a local struct, and
 * that struct is returned only if ipc::read_record succeeds. The nested image record goes through
 * a second table of the same kind. The text is no mirror of the decoder, so a new option has to be
 * considered on both sides.
 */
#include "fs/scan_config.h"

#include <nlohmann/json.hpp>

namespace app_lib::fs {

namespace {

using ipc::Field;
using ipc::JsonNode;

// The callback holds a reference to `into`, so the target must outlive the Field. A failed read
// leaves the target as it was.
template <typename T>
Field field(const char* key, bool required, T& into, Result<T> (*read)(const JsonNode&)) {
  return {key, required, [&into, read](const JsonNode& n) -> Result<void> {
            auto v = read(n);
            if (!v.ok()) return v.error();
            into = std::move(v).value();
            return Ok();
          }};
}

// Null ends as nullopt just like an absent key, while 0 or [] counts as a value.
template <typename T>
Field optional_field(const char* key, std::optional<T>& into, Result<T> (*read)(const JsonNode&)) {
  return {key, false, [&into, read](const JsonNode& n) -> Result<void> {
            auto v = ipc::read_optional<T>(n, read);
            if (!v.ok()) return v.error();
            into = std::move(v).value();
            return Ok();
          }};
}

Result<RecentImageScan> read_recent_image_scan(const JsonNode& node) {
  RecentImageScan scan;
  const std::vector<Field> fields = {
      field("extensions", true, scan.extensions, ipc::read_strings),
      field("modifiedSinceMs", true, scan.modified_since_ms, ipc::read_f64),
  };
  if (auto r = ipc::read_record(node, "RecentImageScan", fields); !r.ok()) return r.error();
  return scan;
}

}  // namespace

Result<ScanTreeConfig> decode_scan_tree_config(const JsonNode& config) {
  using namespace ipc;
  // `fingerprint` and `checkGitignore` may be absent and then keep the struct's false, but they
  // are plain bools, so null is a type error for them.
  ScanTreeConfig c;
  // Declaration order: it decides which missing field is named first.
  const std::vector<Field> fields = {
      optional_field("recentImages", c.recent_images, read_recent_image_scan),
      field("ignoredDirs", true, c.ignored_dirs, read_strings),
      field("ignoredDirPaths", true, c.ignored_dir_paths, read_strings),
      field("trackedExtensions", true, c.tracked_extensions, read_strings),
      field("excludedSuffixes", true, c.excluded_suffixes, read_strings),
      field("dottedExcludedExtensions", true, c.dotted_excluded_extensions, read_strings),
      field("excludedPaths", true, c.excluded_paths, read_strings),
      optional_field("maxDepth", c.max_depth, read_u32),
      field("dirBudget", true, c.dir_budget, read_u32),
      optional_field("homeDirectories", c.home_directories, read_strings),
      field("scanId", true, c.scan_id, read_string),
      field("emitProgress", true, c.emit_progress, read_bool),
      field("fingerprint", false, c.fingerprint, read_bool),
      field("checkGitignore", false, c.check_gitignore, read_bool),
  };
  if (auto r = read_record(config, "ScanTreeConfig", fields); !r.ok()) return r.error();
  return c;
}

Result<ScanTreeConfig> scan_tree_config_from_args(const Args& args) {
  return ipc::decode_argument<ScanTreeConfig>(args, "config", decode_scan_tree_config);
}

std::string fingerprint_config_text(const ScanTreeConfig& c) {
  // ordered_json keeps insertion order where plain json would sort the keys, so moving a line
  // below changes the hashed text.
  nlohmann::ordered_json j;
  j["ignoredDirs"] = c.ignored_dirs;
  j["ignoredDirPaths"] = c.ignored_dir_paths;
  j["trackedExtensions"] = c.tracked_extensions;
  j["excludedSuffixes"] = c.excluded_suffixes;
  j["dottedExcludedExtensions"] = c.dotted_excluded_extensions;
  j["excludedPaths"] = c.excluded_paths;
  // No limit gives null and a limit of 0 gives 0, so the two hash differently.
  j["maxDepth"] = c.max_depth ? nlohmann::ordered_json(*c.max_depth) : nlohmann::ordered_json(nullptr);
  j["dirBudget"] = c.dir_budget;
  j["homeDirectories"] =
      c.home_directories ? nlohmann::ordered_json(*c.home_directories) : nlohmann::ordered_json(nullptr);
  j["scanId"] = "";
  j["emitProgress"] = false;
  j["fingerprint"] = c.fingerprint;
  j["checkGitignore"] = c.check_gitignore;
  return j.dump();
}

}  // namespace app_lib::fs
