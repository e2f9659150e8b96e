#pragma once

// Reading a file for the local search index: the head of its decoded text
// plus facts about the whole text (content hash, UTF-16 length, lossiness,
// time, stability), in one streaming pass per attempt so that memory stays
// bounded by the limit whatever the file's size.

#include <cstdint>
#include <string>

#include "core/env.h"
#include "core/result.h"

namespace app_lib::fs {

inline constexpr size_t kIndexReadChunk = 8192;

struct IndexDocument {
  std::string text;        // at most `limit` bytes of the decoded text, cut at a character boundary
  bool truncated = false;  // text is shorter than the whole decoded text
  std::string hash;        // content_hash of the whole decoded text (as the text read answers)
  uint64_t utf16_length = 0;
  bool lossy = false;      // the decoded text holds U+FFFD
  double mtime_ms = 0;     // of the status after the returned attempt
  bool stable = false;     // time and size unchanged across that attempt
};

// Decodes as the text read does (invalid sequences become U+FFFD, a sequence
// cut off by the end of the file one U+FFFD), under the path's shared lock,
// at most three attempts until the status holds still across one. The file
// must be a regular file, opened without blocking. Errors: "path rejected:
// '..' components are not allowed"; the OS text of the open, a status or a
// read; ".gitignore is not a regular file"; "path is not a regular file".
Result<IndexDocument> read_index_document(Env& env, const std::string& path, uint64_t limit);

}  // namespace app_lib::fs
