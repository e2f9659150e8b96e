/*
 * Reads a WatchFilterConfig from a JSON node by describing its nine fields in a table and leaving
 * the walk to read_record. Each entry carries a key, whether it is required, and a reader that
 * stores straight into the config being built.
 */
#include "watch_filter/filter_record.h"

namespace app_lib::watch_filter {

using namespace ipc;  // the record vocabulary

namespace {

Field list(const char* key, bool required, std::vector<std::string>& into) {
  // The reader keeps a reference to its target, so the config must outlive the table; both are
  // locals of read_watch_filter.
  return {key, required, [&into](const JsonNode& n) -> Result<void> {
            auto v = read_strings(n);
            if (!v.ok()) return v.error();
            into = std::move(v).value();
            return Ok();
          }};
}

}  // namespace

Result<WatchFilterConfig> read_watch_filter(const JsonNode& node) {
  WatchFilterConfig f;
  // The array form is read by position, so changing the order of these entries changes what such
  // an array means.
  const std::vector<Field> fields = {
      list("ignoredDirs", true, f.ignored_dirs),
      list("ignoredDirPaths", true, f.ignored_dir_paths),
      list("trackedExtensions", true, f.tracked_extensions),
      list("dottedExcludedExtensions", true, f.dotted_excluded_extensions),
      list("excludedPaths", false, f.excluded_paths),
      {"homeDirectories", false,
       [&f](const JsonNode& n) -> Result<void> {
         // The optional is kept as it is, because an unset list and an empty one differ: unset
         // lifts the home scope, empty admits no folder.
         auto v = read_optional<std::vector<std::string>>(n, read_strings);
         if (!v.ok()) return v.error();
         f.home_directories = std::move(v).value();
         return Ok();
       }},
      list("assetExtensions", false, f.asset_extensions),
      list("emptyDirs", false, f.empty_dirs),
      list("excludedSuffixes", true, f.excluded_suffixes),
  };
  if (auto r = read_record(node, "WatchFilterConfig", fields); !r.ok()) return r.error();
  return f;
}

}  // namespace app_lib::watch_filter
