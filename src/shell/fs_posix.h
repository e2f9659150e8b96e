/*
 * Declares a file system object whose file calls return either a value or an error. A caller opens
 * a path, passes the descriptor to the reading, writing, attribute and lock calls, and gives it
 * back through close; a directory stream needs no such call. The only state stored is the Trash
 * function, set at construction.
 */
#pragma once

// The file module's file system on Linux: POSIX descriptors, renameat2 with
// RENAME_NOREPLACE, flock on directory handles, fsync as the full flush, and
// extended attributes through flistxattr/fgetxattr/fsetxattr. No GTK; the
// Trash comes in as a function (GIO's g_file_trash in the application).

#include <functional>

#include "fs/file_system.h"

namespace app_lib::shell {

class PosixFileSystem : public fs::FileSystem {
 public:
  using TrashFn = std::function<Result<void>(const std::string&)>;
  // Without a function the object still works, except that trash reports the Trash as unavailable.
  explicit PosixFileSystem(TrashFn trash = nullptr) : trash_(std::move(trash)) {}

  fs::SysResult<int> open(const std::string& path, unsigned flags, uint32_t mode) override;
  void close(int fd) override;
  fs::SysResult<fs::Stat> fstat(int fd) override;
  // A negative offset uses and advances the descriptor's own position; zero or more reads at that
  // offset and leaves the position alone. The count may be below size.
  fs::SysResult<size_t> read(int fd, char* buf, size_t size, int64_t offset) override;
  fs::SysResult<size_t> write(int fd, const char* buf, size_t size, int64_t offset) override;
  fs::SysResult<void> truncate(int fd, uint64_t size) override;
  fs::SysResult<void> sync(int fd) override;
  fs::SysResult<void> set_group(int fd, uint32_t gid) override;
  fs::SysResult<void> set_mode(int fd, uint32_t mode) override;
  fs::SysResult<std::vector<std::string>> list_xattrs(int fd) override;
  fs::SysResult<std::string> get_xattr(int fd, const std::string& name) override;
  fs::SysResult<void> set_xattr(int fd, const std::string& name, const std::string& value) override;
  fs::SysResult<void> try_lock_exclusive(int fd) override;
  // With follow false a link is described itself, with true its target.
  fs::SysResult<fs::Stat> stat(const std::string& path, bool follow) override;
  fs::SysResult<std::string> canonicalize(const std::string& path) override;
  fs::SysResult<void> rename(const std::string& from, const std::string& to) override;
  fs::SysResult<void> rename_noreplace(const std::string& from, const std::string& to) override;
  fs::SysResult<void> link(const std::string& from, const std::string& to) override;
  fs::SysResult<void> unlink(const std::string& path) override;
  fs::SysResult<void> mkdir(const std::string& path, uint32_t mode) override;
  fs::SysResult<std::unique_ptr<fs::DirectoryStream>> open_directory(const std::string& path) override;
  // dir_fd stays the caller's to close; the stream owns a separate descriptor.
  fs::SysResult<std::unique_ptr<fs::DirectoryStream>> open_directory_at(int dir_fd, const std::string& name) override;
  Result<void> trash(const std::string& path) override;
  uint32_t effective_uid() override;
  int64_t process_id() override;
  void pause_ms(int ms) override;

 private:
  TrashFn trash_;
};

}  // namespace app_lib::shell
