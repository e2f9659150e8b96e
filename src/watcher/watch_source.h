#pragma once

// The operating system's recursive folder watch, behind an interface so the
// batching and classification can be tested with a scripted source.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace app_lib::watcher {

enum class EventKind { kAny, kAccess, kCreate, kModify, kRemove, kOther };
// Create and Remove use kAny/kFile/kFolder/kOther; Modify uses kName for a
// rename and kOther for everything else.
enum class EventSubKind { kAny, kFile, kFolder, kName, kOther };

struct WatchEvent {
  EventKind kind = EventKind::kAny;
  EventSubKind sub_kind = EventSubKind::kAny;
  std::vector<std::string> paths;  // absolute, in event order
  bool rescan = false;             // events were lost; the page must rescan
};

using WatchCallback = std::function<void(const WatchEvent&)>;

// A running watch. Destroying it stops the watch; after the destructor
// returns the callback is never called again.
class WatchSource {
 public:
  virtual ~WatchSource() = default;
};

// Whether a directory below the root gets a watch of its own (absolute
// path); folders the page never sees need no watch.
using WatchDirFilter = std::function<bool(const std::string& dir)>;

// Starts a recursive watch of `root` (a canonical directory), calling
// `callback` on the source's own thread. Errors: the platform's text.
using WatchSourceFactory = std::function<Result<std::unique_ptr<WatchSource>>(
    const std::string& root, WatchCallback callback, WatchDirFilter watch_dir)>;

}  // namespace app_lib::watcher
