// Tests of the remote-desktop and port-forward information files.
#include "driver/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testlib/fake_clock.h"
#include "testlib/fake_runtime_port.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

// Calls the two publish functions inside a temporary directory and checks both of their effects:
// the file left under a fixed relative name and the address given to the fake runtime. The working
// directory is switched before each test body runs, since the code under test writes to the
// current directory. Ports are set directly on vm, where zero means there is nothing to publish.
struct PublishTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;  // a failed open pauses before it gives up
  SCOPED_CLOCK use_clock{&clock};
  FAKE_RUNTIME_PORT runtime;
  VBOX_MACHINE vm;
};

TEST_F(PublishTest, RemoteDesktopFileAndAddress) {
  vm.rd_host_port = 5902;
  publish_remote_desktop(vm, runtime);
  EXPECT_EQ("<remote_desktop>\n  <host_port>5902</host_port>\n</remote_desktop>\n",
            dir.read(kRemoteDesktopFileName));
  EXPECT_EQ("localhost:5902", runtime.remote_desktop_addr);
}

TEST_F(PublishTest, PortForwardFileAndAddress) {
  vm.pf_host_port = 52001;
  vm.pf_guest_port = 80;
  publish_port_forward(vm, runtime);
  EXPECT_EQ(
      "<port_forwarding>\n  <rule>\n    <host_port>52001</host_port>\n"
      "    <guest_port>80</guest_port>\n  </rule>\n</port_forwarding>\n",
      dir.read(kPortForwardFileName));
  EXPECT_EQ("http://localhost:52001", runtime.web_graphics_url);
}

TEST_F(PublishTest, NothingWithoutPorts) {
  struct ROW {
    const char* name;
    int rd, pf_host, pf_guest;
  };
  // Port forwarding needs both of its ports, so each half pair must publish nothing. vm and
  // runtime are shared by the rows, so every row sets all three ports, and a stray address would
  // stay visible in later rows.
  const ROW rows[] = {
      {"no ports", 0, 0, 0},
      {"guest port without host port", 0, 0, 80},
      {"host port without guest port", 0, 52001, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.rd_host_port = row.rd;
    vm.pf_host_port = row.pf_host;
    vm.pf_guest_port = row.pf_guest;
    publish_remote_desktop(vm, runtime);
    publish_port_forward(vm, runtime);
    EXPECT_NE(0, access(kRemoteDesktopFileName, F_OK));
    EXPECT_NE(0, access(kPortForwardFileName, F_OK));
    EXPECT_EQ("", runtime.remote_desktop_addr);
    EXPECT_EQ("", runtime.web_graphics_url);
  }
}

TEST_F(PublishTest, AddressesAreHandedOverWhenTheFilesCannotBeWritten) {
  // A directory at the name makes the write fail whatever the user's rights, so the addresses can
  // be checked without the files.
  ASSERT_EQ(0, mkdir(kRemoteDesktopFileName, 0755));
  ASSERT_EQ(0, mkdir(kPortForwardFileName, 0755));
  vm.rd_host_port = 5902;
  vm.pf_host_port = 52001;
  vm.pf_guest_port = 80;
  ::testing::internal::CaptureStderr();
  publish_remote_desktop(vm, runtime);
  publish_port_forward(vm, runtime);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("localhost:5902", runtime.remote_desktop_addr);
  EXPECT_EQ("http://localhost:52001", runtime.web_graphics_url);
  EXPECT_NE(log.find(" WARNING: 'vbox_remote_desktop.xml' is a directory; not writing to it.\n"),
            std::string::npos);
  EXPECT_NE(log.find(" WARNING: 'vbox_port_forward.xml' is a directory; not writing to it.\n"),
            std::string::npos);
}

TEST_F(PublishTest, PlantedLinksAreReplacedNotFollowed) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), kRemoteDesktopFileName));
  // This link dangles: an open that followed it with creation allowed would make the file outside,
  // which the access check below would catch.
  ASSERT_EQ(0, symlink(outside.file("made").c_str(), kPortForwardFileName));
  vm.rd_host_port = 5902;
  vm.pf_host_port = 52001;
  vm.pf_guest_port = 80;
  // Clears the umask so that it cannot take bits away from the new files; 077, for example, would
  // turn 0644 into 0600.
  mode_t old_umask = umask(0);
  ::testing::internal::CaptureStderr();
  publish_remote_desktop(vm, runtime);
  publish_port_forward(vm, runtime);
  std::string log = ::testing::internal::GetCapturedStderr();
  umask(old_umask);
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_NE(0, access(outside.file("made").c_str(), F_OK));
  for (const char* name : {kRemoteDesktopFileName, kPortForwardFileName}) {
    SCOPED_TRACE(name);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left there and report its target as
    // a regular file.
    ASSERT_EQ(0, lstat(name, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777u);
  }
  EXPECT_EQ("<remote_desktop>\n  <host_port>5902</host_port>\n</remote_desktop>\n",
            dir.read(kRemoteDesktopFileName));
  EXPECT_NE(log.find(" NOTE: 'vbox_port_forward.xml' was a symbolic link; replaced it with a new file.\n"),
            std::string::npos);
}

}  // namespace
