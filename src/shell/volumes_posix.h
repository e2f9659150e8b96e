#pragma once

// Network-volume detection for the image read permits. Linux has no
// "local" mount flag, so a volume counts as network by the file-system type
// statfs reports.

#include <cstdint>

#include "image_assets/file_io.h"

namespace app_lib::shell {

class StatfsVolumes : public image_assets::file_io::VolumeProbe {
 public:
  bool is_network(const std::string& path) override;
};

// Whether a statfs f_type names a file system whose reads may go over a
// network: NFS, SMB/CIFS, AFS, Coda, Ceph, 9P, NCP, GFS2, OCFS2, Lustre,
// OrangeFS, and every FUSE mount (sshfs and GVfs cannot be told apart from
// local FUSE file systems; the smaller permit pool only costs concurrency).
bool is_network_filesystem_type(int64_t f_type);

}  // namespace app_lib::shell
