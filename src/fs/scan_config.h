#pragma once

// The scan configuration the page sends with the tree scan and the
// fingerprint command (`config`), its strict decoding, and its canonical
// text, which the scan fingerprint hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "ipc/args.h"
#include "ipc/record_reader.h"
#include "watch_filter/watch_filter.h"

namespace app_lib::fs {

struct RecentImageScan {
  std::vector<std::string> extensions;  // ".png"; an entry without the dot never matches
  double modified_since_ms = 0;         // an image counts when its mtime_ms is at least this
};

struct ScanTreeConfig {
  std::optional<RecentImageScan> recent_images;
  std::vector<std::string> ignored_dirs;
  std::vector<std::string> ignored_dir_paths;
  std::vector<std::string> tracked_extensions;
  std::vector<std::string> excluded_suffixes;
  std::vector<std::string> dotted_excluded_extensions;
  std::vector<std::string> excluded_paths;
  std::optional<uint32_t> max_depth;  // none: no limit
  uint32_t dir_budget = 0;
  std::optional<std::vector<std::string>> home_directories;
  std::string scan_id;
  bool emit_progress = false;
  bool fingerprint = false;
  bool check_gitignore = false;
};

// Decodes the record; keys not listed are ignored. Errors (invalid_argument):
// "missing field `{}`", "duplicate field `{}`", and the readers' type texts
// such as "invalid value: integer `-1`, expected u32".
Result<ScanTreeConfig> decode_scan_tree_config(const ipc::JsonNode& config);

// The `config` argument of a command, read from the arguments' own text when
// the router kept it (so repeated keys are seen). Errors: "invalid args
// `config` for command `{command}`: {decoding error}".
Result<ScanTreeConfig> scan_tree_config_from_args(const Args& args);

// Compact JSON of the record with the keys ignoredDirs, ignoredDirPaths,
// trackedExtensions, excludedSuffixes, dottedExcludedExtensions,
// excludedPaths, maxDepth, dirBudget, homeDirectories, scanId,
// emitProgress, fingerprint, checkGitignore, in that order, written for a
// copy without recent images, with an empty scan id and progress off: so
// neither the scan's identity, nor progress, nor the image window changes
// the fingerprint, while every list, both limits and both flags do.
std::string fingerprint_config_text(const ScanTreeConfig& config);

}  // namespace app_lib::fs
