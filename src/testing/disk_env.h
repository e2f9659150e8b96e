#pragma once

// FakeEnv's queues and clock over the real file system, for the few tests
// that need real links, locks and crashes.

#include "shell/fs_posix.h"
#include "testing/fake_env.h"

namespace app_lib::testing {

class DiskEnv : public EnvWrapper {
 public:
  DiskEnv() : EnvWrapper(fake_) {}
  fs::FileSystem& file_system() override { return disk_; }

 private:
  FakeEnv fake_;
  shell::PosixFileSystem disk_;
};

}  // namespace app_lib::testing
