// Probing through the real runner against the VirtualBox stand-in built
// beside the tests: the command really runs, and its text really decides.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testlib/bin_dir.h"
#include "testlib/fake_clock.h"
#include "testlib/scoped_env.h"
#include "testlib/temp_dir.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"

namespace {

struct StandInProbeTest : ::testing::Test {
  void SetUp() override {
    standin = build_bin_dir() + "/standin";
    // Missing programs are a broken build, never a reason to pass.
    ASSERT_EQ(access((standin + "/VBoxManage").c_str(), X_OK), 0) << "no stand-in at " << standin;
    path.reset(new SCOPED_ENV("PATH", (standin + ":/usr/bin:/bin").c_str()));
    user_home.reset(new SCOPED_ENV("VBOX_USER_HOME", dir.file("vbox_home").c_str()));
  }

  TEMP_DIR dir;
  // Built from dir, so it has to be declared after it. The replay file the test reads back lands
  // in this directory.
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  std::string standin;
  std::unique_ptr<SCOPED_ENV> path, user_home;
  VBOX_MACHINE vm;
};

TEST_F(StandInProbeTest, VersionAndHostInfo) {
  // Stops the test if another runner is installed, since its answers would say nothing about the
  // real command.
  ASSERT_EQ(command_runner(), system_command_runner());
  EXPECT_EQ(vm.initialize(), 0);
  EXPECT_EQ(vm.virtualbox_home_directory, dir.file("vbox_home"));
  EXPECT_FALSE(vm.virtualbox_version.empty());
  EXPECT_EQ(vm.virtualbox_version.find('\n'), std::string::npos);
  EXPECT_TRUE(vm.virtualbox_newer_than(4, 0, 0)) << vm.virtualbox_version;
  std::string message = "untouched";
  EXPECT_TRUE(vm.check_host_info(message));
  // A successful check leaves the caller's text as it was.
  EXPECT_EQ(message, "untouched");
  // The whole file is compared, so initialize and check_host_info together may run just these two
  // commands, in this order.
  EXPECT_EQ(dir.read("vbox_replay.txt"),
            "VBoxManage -q --version \nVBoxManage -q list hostinfo \n");
}

TEST_F(StandInProbeTest, UnknownVmGivesTheNotFoundCode) {
  VBM_COMMAND c;
  // The name holds quotes itself. It has to reach the program as one argument, which the last
  // check confirms by finding it whole in the output.
  c.fixed("showvminfo \"").value("no such \"vm\"").fixed("\" ").fixed("--machinereadable ");
  std::string output;
  int r = vm.vbm_popen(c, output, "registration detection", false, false, true);
  EXPECT_EQ(r, static_cast<int>(0x80BB0001u)) << output;
  EXPECT_NE(output.find("VBOX_E_OBJECT_NOT_FOUND"), std::string::npos) << output;
  EXPECT_NE(output.find("no such \"vm\""), std::string::npos) << output;
}

}  // namespace
