#include "shell/volumes_posix.h"

#include <sys/vfs.h>

namespace app_lib::shell {

bool is_network_filesystem_type(int64_t f_type) {
  static constexpr uint32_t kNetworkTypes[] = {
      0x6969,      // NFS
      0x517b,      // SMB
      0xff534d42,  // CIFS
      0xfe534d42,  // SMB2
      0x5346414f,  // AFS
      0x6b414653,  // kAFS
      0x73757245,  // Coda
      0x00c36400,  // Ceph
      0x01021997,  // 9P
      0x564c,      // NCP
      0x01161970,  // GFS2
      0x7461636f,  // OCFS2
      0x0bd00bd0,  // Lustre
      0x20030528,  // OrangeFS
      0x65735546,  // FUSE
  };
  // The magic is a 32-bit value, sign-extended into f_type on some ABIs.
  auto magic = static_cast<uint32_t>(f_type);
  for (uint32_t known : kNetworkTypes)
    if (magic == known) return true;
  return false;
}

bool StatfsVolumes::is_network(const std::string& path) {
  if (path.find('\0') != std::string::npos) return true;
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return true;
  return is_network_filesystem_type(static_cast<int64_t>(info.f_type));
}

}  // namespace app_lib::shell
