#include "platform/com_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// A device directory of symlinks: presence is all that counts for aliases and USB nodes, and
// /dev/null is a character device that is no UART, like a phantom ttyS slot.
class ComPortsTest : public ::testing::Test {
 protected:
  void Link(const std::string& name, const std::string& target = "/dev/null") {
    std::filesystem::create_symlink(target, dir.File(name));
  }
  std::vector<int> List() {
    std::vector<int> ports = {999, 998};  // replaced, not appended to
    ListComPorts(ports, dir.path());
    return ports;
  }

  test::TempDir dir;
};

TEST_F(ComPortsTest, EmptyDirectoryGivesNoPorts) {
  EXPECT_EQ(List(), std::vector<int>{});
  std::vector<int> ports = {1};
  ListComPorts(ports, dir.File("missing"));
  EXPECT_EQ(ports, std::vector<int>{});
}

TEST_F(ComPortsTest, AliasesCountByTheirLeadingDigits) {
  for (const char* name : {"COM3", "COM1", "LPT1", "com10", "COMx", "COM0", "Com12abc", "CO", "COM"}) {
    Link(name);
  }
  dir.WriteFile("COM20", "");  // a plain file is present too
  Link("COM21", dir.File("nowhere"));  // dangling: absent
  EXPECT_EQ(List(), (std::vector<int>{1, 3, 10, 12, 20}));
}

TEST_F(ComPortsTest, TableNodesMapToTheirNumbers) {
  for (const char* name : {"ttyUSB0", "ttyUSB63", "ttyUSB64", "ttyACM0", "ttyACM63", "ttyAMA0", "ttyAMA15",
                           "ttyAMA16", "ttyUSBx", "tty0"}) {
    Link(name);
  }
  EXPECT_EQ(List(), (std::vector<int>{33, 96, 97, 160, 161, 176}));
}

TEST_F(ComPortsTest, PhantomSerialSlotsAreLeftOut) {
  // A ttyS node without a UART behind it (here: not a serial device at all) is not a port.
  Link("ttyS0");
  Link("ttyS5");
  dir.WriteFile("ttyS6", "");
  EXPECT_EQ(List(), std::vector<int>{});
  // An alias for the same number still counts.
  Link("COM1");
  EXPECT_EQ(List(), std::vector<int>{1});
}

// The kernel publishes each UART slot's port type in sysfs; reading it needs no open, so a port
// held by a running acquisition is still listed. Uses the machine's own ttyS slots only through
// sysfs (the nodes are never opened) and runs only where sysfs has the type of all of them.
TEST_F(ComPortsTest, SerialSlotsAreJudgedByTheirSysfsPortType) {
  std::vector<int> expected;
  int linked = 0;
  for (int n = 0; n < 32; ++n) {
    const std::string node = "/dev/ttyS" + std::to_string(n);
    struct stat info {};
    if (stat(node.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
      continue;
    }
    std::ifstream typeFile("/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                           std::to_string(minor(info.st_rdev)) + "/type");
    int type = -1;
    if (!(typeFile >> type)) {
      continue;  // would need an open of the real port to judge it: leave it out of the test
    }
    Link("ttyS" + std::to_string(n), node);
    ++linked;
    if (type != 0) {
      expected.push_back(n + 1);
    }
  }
  if (linked == 0) {
    GTEST_SKIP() << "no ttyS slot with a published port type on this machine";
  }
  EXPECT_EQ(List(), expected);
}

TEST_F(ComPortsTest, PseudoTerminalCountsThroughAnAliasOnly) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  Link("ttyS2", slave);  // a pseudo-terminal is no UART
  Link("COM3", slave);
  Link("ttyACM1", slave);
  EXPECT_EQ(List(), (std::vector<int>{3, 98}));
  EXPECT_EQ(ComPortPath(3, dir.path()), dir.File("COM3"));
  close(master);
}

TEST_F(ComPortsTest, AnAliasAndATableNodeOfOneNumberCountOnce) {
  Link("ttyUSB2");  // COM35
  Link("COM35");
  Link("com35");
  Link("COM035");
  Link("COM4");
  EXPECT_EQ(List(), (std::vector<int>{4, 35}));
}

TEST_F(ComPortsTest, PathPrefersAPresentAliasThenTheTable) {
  Link("COM5", "/dev/zero");
  Link("com6");
  Link("COM40", dir.File("nowhere"));
  Link("COM007");
  const std::string d = dir.path();
  struct Case {
    int port;
    std::string node;
  };
  const Case cases[] = {
      {5, "COM5"},      {6, "com6"},       {7, "COM007"},    {1, "ttyS0"},     {32, "ttyS31"},
      {33, "ttyUSB0"},  {40, "ttyUSB7"},   {96, "ttyUSB63"}, {97, "ttyACM0"},  {160, "ttyACM63"},
      {161, "ttyAMA0"}, {176, "ttyAMA15"}, {177, ""},        {0, ""},          {-3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComPortNodeName(c.port, d), c.node) << c.port;
    EXPECT_EQ(ComPortPath(c.port, d), c.node.empty() ? "" : d + "/" + c.node) << c.port;
  }
  // An alias beyond the table still names its port.
  Link("COM200");
  EXPECT_EQ(ComPortPath(200, d), d + "/COM200");
}

TEST_F(ComPortsTest, DeviceDirectoryComesFromTheEnvironmentUnlessSet) {
  SetDeviceDirectory("");
  unsetenv("VELMORA_DEVICE_DIR");
  EXPECT_EQ(DeviceDirectory(), "/dev");
  setenv("VELMORA_DEVICE_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(DeviceDirectory(), dir.path());
  Link("COM9");
  EXPECT_EQ(ComPortPath(9), dir.path() + "/COM9");
  std::vector<int> ports;
  ListComPorts(ports);
  EXPECT_EQ(ports, std::vector<int>{9});

  SetDeviceDirectory("/elsewhere");
  EXPECT_EQ(DeviceDirectory(), "/elsewhere");
  SetDeviceDirectory("");
  EXPECT_EQ(DeviceDirectory(), dir.path());
  setenv("VELMORA_DEVICE_DIR", "", 1);
  EXPECT_EQ(DeviceDirectory(), "/dev");
  unsetenv("VELMORA_DEVICE_DIR");
}

}  // namespace
}  // namespace velmora
