#pragma once

// The tree scan of one tracked folder: a breadth-first walk within a depth
// limit and a folder budget that lists the tracked documents, the empty
// folders, every folder read, optionally the recent images and the folders
// holding images, and the fingerprints. Every entry is judged by the watch
// filter's admit_entry(), as the folder watcher judges its events.
//
// Blocking calls for the blocking pool. No lock is taken and nothing is
// written; several scans may run at once.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "fs/scan_config.h"
#include "ipc/json_record.h"

namespace app_lib::fs {

struct ScannedFile {
  std::string name;      // entry name, decoded leniently
  std::string path;      // root-relative
  double mtime_ms = 0;   // 0 when its status could not be read
  std::string abs_path;  // the folder's walk path joined with the name
};

struct RecentImage {
  std::string name;
  std::string path;
  double mtime_ms = 0;
  std::string version;  // file_version_stamp
};

struct ScanTreeResult {
  std::optional<std::string> fingerprint;
  std::optional<std::string> gitignore_content;
  std::optional<std::string> image_gitignore_content;
  std::vector<ScannedFile> files;
  std::optional<std::vector<RecentImage>> recent_images;  // present when asked
  std::optional<std::vector<std::string>> image_dirs;     // present when asked
  std::optional<std::string> image_fingerprint;
  std::vector<std::string> dirs;             // empty folders
  std::vector<std::string> directory_paths;  // every folder read completely
  uint32_t dirs_visited = 0;
  bool truncated = false;
  uint32_t unreadable_dirs = 0;
};

struct ScanProgress {
  std::string scan_id;
  uint32_t dirs_visited = 0;
  uint64_t files_found = 0;
};
using ScanProgressEmitter = std::function<void(const ScanProgress&)>;

inline constexpr int64_t kProgressIntervalNs = 200'000'000;
inline constexpr uint32_t kProgressDirectoryStep = 1000;

// Walks `root` as given (never canonicalised). With `emit_progress` set, an
// emitter present gets a report every 1000 folders or 200 ms. Errors, with
// the code as the ScanError's `error_type` and the detail as its `message`:
// kScanFailed "path rejected: '..' components are not allowed";
// kRootNotFound / kRootUnreadable with the OS text of the failure.
Result<ScanTreeResult> fs_scan_tree_sync(Env& env, const std::string& root,
                                         const ScanTreeConfig& config,
                                         const ScanProgressEmitter* emitter);

// The answer as the page reads it: keys in the order fingerprint,
// gitignoreContent, imageGitignoreContent, files, recentImages, imageDirs,
// imageFingerprint, dirs, directoryPaths, dirsVisited, truncated,
// unreadableDirs; absent optional keys left out.
void to_json(nlohmann::ordered_json& out, const ScanTreeResult& result);
// The same answer as compact JSON text, written straight into one string: a
// folder of 40,000 notes would otherwise build a tree of some 200,000 values
// per scan.
std::string scan_tree_result_text(const ScanTreeResult& result);
// {name, path, mtimeMs, absPath}.
void to_json(nlohmann::ordered_json& out, const ScannedFile& file);
// {name, path, mtimeMs, version}.
void to_json(nlohmann::ordered_json& out, const RecentImage& image);
// The "fs:scan-progress" payload {scanId, dirsVisited, filesFound}.
void to_json(nlohmann::ordered_json& out, const ScanProgress& progress);

// --- The fingerprint command --------------------------------------------------

struct ScanFingerprintResult {
  std::optional<std::string> fingerprint;  // none: withheld (the page rescans)
  std::optional<std::string> image_gitignore_content;
  std::optional<std::vector<RecentImage>> recent_images;
  std::optional<std::vector<std::string>> image_dirs;
  std::optional<std::string> image_fingerprint;
};

// The scan with progress off and fingerprints on, without an emitter; only
// the fingerprint fields are kept. Errors: those of the scan (the caller
// reports only the message).
Result<ScanFingerprintResult> fs_scan_fingerprint_sync(Env& env, const std::string& root,
                                                       ScanTreeConfig config);
// Keys: fingerprint (string or null, always), then imageGitignoreContent,
// recentImages, imageDirs, imageFingerprint when present.
void to_json(nlohmann::ordered_json& out, const ScanFingerprintResult& result);

}  // namespace app_lib::fs
