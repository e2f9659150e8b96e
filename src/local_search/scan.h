#pragma once

// The content scan: every registered file read fresh from disk on scoped
// worker threads and matched against the needle. A newer scan generation or
// a registry clear makes a running scan give up and answer nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "core/env.h"
#include "local_search/matcher.h"
#include "local_search/registry.h"

namespace app_lib::local_search {

struct SearchHit {
  std::string id;
  ContentMatch match;
};

// What the command does before its worker starts: returns the epoch read,
// and raises the latest generation to `generation` unless a clear moved the
// epoch on meanwhile. Runs for every scan, so even a too-short needle with a
// fresh generation stops the older scans.
uint64_t begin_scan(Registry& registry, uint64_t generation);

// Hits in the order the threads finished their files; empty when the scan
// was superseded (generation or epoch) before it finished. Skips HTML files,
// files over 3,145,728 bytes and unreadable or meanwhile moved ones.
// `threads` 0: the machine's parallelism, at most 8. A worker thread's
// exception is rethrown after every thread has ended.
std::vector<SearchHit> local_search_scan_sync(Env& env, Registry& registry, uint64_t generation, uint64_t epoch,
                                              const std::u16string& needle, uint64_t fallback_length,
                                              unsigned threads = 0);

}  // namespace app_lib::local_search
