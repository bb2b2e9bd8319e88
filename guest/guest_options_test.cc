// The guest kit's options: defaults for a VirtualBox guest, the environment,
// the command line over the environment, and the inputs that must fail.
#include "guest/guest_options.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Checks parse_guest_options and share_mount_for without touching the real environment. The lookup
// is a plain function pointer and can carry no state, so the variables a test wants are put in
// g_env and fake_env reads them from there. The fixture's parse adds the program name and fills
// options and bad, which stay in place between calls within a test.
std::map<std::string, std::string> g_env;

// The returned pointer stays good only while the entry in g_env is left alone, which covers one
// parse.
const char* fake_env(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

class GuestOptions : public ::testing::Test {
 protected:
  // g_env outlives the fixture, so one test's variables would otherwise reach the next.
  void SetUp() override { g_env.clear(); }
  int parse(std::vector<std::string> args) {
    // parse_guest_options skips word 0, so without a program name the first real word would be
    // lost.
    args.insert(args.begin(), "corvane-guest");
    return parse_guest_options(args, fake_env, options, bad);
  }
  GUEST_OPTIONS options;
  std::string bad;
};

TEST_F(GuestOptions, DefaultsFitAVirtualBoxGuest) {
  ASSERT_EQ(parse({"init"}), 0);
  EXPECT_EQ(options.floppy, "/dev/fd0");
  EXPECT_EQ(options.share, "/media/sf_shared");
  EXPECT_EQ(options.mount, SHARE_MOUNT::none);
  EXPECT_EQ(options.share_tag, "shared");
  EXPECT_EQ(options.wait, 0);
  EXPECT_EQ(options.command, "init");
  EXPECT_TRUE(options.args.empty());
}

TEST_F(GuestOptions, CommandLineOverridesEnvironment) {
  g_env = {{"CORVANE_GUEST_FLOPPY", "/dev/fd1"},
           {"CORVANE_GUEST_SHARE", "/shared"},
           {"CORVANE_GUEST_MOUNT", "9p"},
           {"CORVANE_GUEST_TAG", "env_tag"},
           {"CORVANE_GUEST_CACHE", "/tmp/c"}};
  // Options stand after the command and between its arguments. Only the share is given in both
  // places; the other variables keep their environment values.
  ASSERT_EQ(parse({"trickle", "--share", "/mnt/s", "name", "body text", "--wait", "2.5"}), 0);
  EXPECT_EQ(options.floppy, "/dev/fd1");
  EXPECT_EQ(options.share, "/mnt/s");
  EXPECT_EQ(options.mount, SHARE_MOUNT::ninep);
  EXPECT_EQ(options.share_tag, "env_tag");
  EXPECT_EQ(options.cache, "/tmp/c");
  EXPECT_EQ(options.wait, 2.5);
  EXPECT_EQ(options.command, "trickle");
  EXPECT_EQ(options.args, (std::vector<std::string>{"name", "body text"}));

  ASSERT_EQ(parse({"--mount", "vboxsf", "--file", "shared_progress", "fraction", "0.5"}), 0);
  EXPECT_EQ(options.mount, SHARE_MOUNT::vboxsf);
  EXPECT_EQ(options.fraction_file, "shared_progress");
}

TEST_F(GuestOptions, BadInputsFail) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--wait", "soon", "init"},
      {"--wait", "-1", "init"},
      {"--wait", "", "init"},
      {"--mount", "ntfs", "init"},
      {"init", "--floppy"},
      {"--verbose", "init"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    // Parsing does not reset its target, so a fresh struct keeps a command or setting of one row
    // out of the next.
    GUEST_OPTIONS fresh;
    options = fresh;
    bad.clear();
    EXPECT_EQ(parse(row), -1);
    EXPECT_FALSE(bad.empty());
  }
  g_env = {{"CORVANE_GUEST_MOUNT", "nfs"}};
  EXPECT_EQ(parse({"init"}), -1);
  EXPECT_EQ(bad, "CORVANE_GUEST_MOUNT=nfs");
}

}  // namespace

TEST(ShareMountFor, AutoPicksWhatTheGuestHas) {
  GUEST_OPTIONS o;
  std::string bad;
  ASSERT_EQ(parse_guest_options({"corvane-guest", "--mount", "auto", "fraction", "0.5"}, nullptr, o, bad), 0);
  EXPECT_EQ(o.mount, SHARE_MOUNT::automatic);
  // The 9p line is not what gives ninep here; the absence of vboxsf and of the driver does.
  const std::string qemu_guest = "nodev\tsysfs\nnodev\tproc\nnodev\t9p\n\text4\n";
  const std::string vbox_guest = "nodev\tsysfs\nnodev\tvboxsf\n\text4\n";
  // A name that only contains vboxsf is another file system.
  const std::string lookalike = "nodev\tnotvboxsf\n";
  EXPECT_EQ(share_mount_for(qemu_guest, false), SHARE_MOUNT::ninep);
  EXPECT_EQ(share_mount_for(vbox_guest, false), SHARE_MOUNT::vboxsf);
  EXPECT_EQ(share_mount_for(lookalike, false), SHARE_MOUNT::ninep);
  // vboxsf not loaded yet, but VirtualBox's guest driver is.
  EXPECT_EQ(share_mount_for("nodev\tsysfs\n", true), SHARE_MOUNT::vboxsf);
}
