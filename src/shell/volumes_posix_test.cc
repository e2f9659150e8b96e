/*
 * Checks the file-system type table against known magic numbers, then the probe itself on paths it
 * cannot examine, which must count as network.
 */
#include "shell/volumes_posix.h"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(StatfsVolumes, NetworkTypesAndFailuresCountAsNetwork) {
  struct Case {
    int64_t f_type;
    bool network;
  } cases[] = {
      {0x6969, true},                                    // NFS
      {static_cast<int64_t>(0xff534d42), true},          // CIFS
      {static_cast<int32_t>(0xff534d42), true},          // the same, sign-extended
      {0xfe534d42, true},                                // SMB2
      {0x65735546, true},                                // FUSE
      {0xef53, false},                                   // ext4
      {0x9123683e, false},                               // btrfs
      {0x01021994, false},                               // tmpfs
      {0x58465342, false},                               // xfs
      {0x794c7630, false},                               // overlayfs
  };
  // The sign-extended CIFS value is negative as an int64_t; cutting it to 32 bits gives 0xff534d42
  // again, so both forms match.
  for (const auto& c : cases) EXPECT_EQ(is_network_filesystem_type(c.f_type), c.network) << std::hex << c.f_type;

  StatfsVolumes volumes;
  EXPECT_TRUE(volumes.is_network("/no/such/place/at/all.png"));
  // The explicit length of 12 keeps the NUL inside the string; without it the path would end at
  // /tmp/a.
  EXPECT_TRUE(volumes.is_network(std::string("/tmp/a\0b.png", 12)));
}

}  // namespace
}  // namespace app_lib::shell
