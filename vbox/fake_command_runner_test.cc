// The fake command runner that the controller tests rely on.
#include "testlib/fake_command_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using ARGS = std::vector<std::string>;

std::string call(FAKE_COMMAND_RUNNER& fake, const ARGS& args, int* r = nullptr,
                 int* err = nullptr) {
  // Seeded with junk so that an expected "" proves run() emptied the string rather than left it
  // untouched.
  std::string out = "stale";
  // Neither 0 nor ENOENT, so the err checks pass only if run() stores a value, on success too.
  int e = -1;
  int result = fake.run(args, out, &e, nullptr);
  if (r) *r = result;
  if (err) *err = e;
  return out;
}

TEST(FakeCommandRunner, ChoosesRepliesByPatternOnceFirstThenNewestRule) {
  FAKE_COMMAND_RUNNER fake;
  fake.reply("showvminfo", "old rule\n");
  fake.reply("showvminfo", "new rule\n");
  // One-time replies win over the standing rules registered before them and are used up in order,
  // so four identical calls give first, second, new rule, new rule.
  fake.reply_once("showvminfo", "first\n");
  fake.reply_once("showvminfo", "second\n");
  fake.reply_once("startvm", "started\n");
  const ARGS show = {"VBoxManage", "-q", "showvminfo", "vm1", "--machinereadable"};
  EXPECT_EQ(call(fake, show), "first\n");
  EXPECT_EQ(call(fake, show), "second\n");
  EXPECT_EQ(call(fake, show), "new rule\n");
  EXPECT_EQ(call(fake, show), "new rule\n");
  EXPECT_EQ(call(fake, {"VBoxManage", "-q", "list", "vms"}), "");
  EXPECT_EQ(call(fake, {"VBoxManage", "-q", "startvm", "vm1"}), "started\n");
  EXPECT_EQ(call(fake, {"VBoxManage", "-q", "startvm", "vm1"}), "");
  // Calls that matched no reply are recorded too: 4 showvminfo + 1 list + 2 startvm = 7.
  ASSERT_EQ(fake.commands.size(), 7u);
  EXPECT_EQ(fake.commands[0], "VBoxManage -q showvminfo vm1 --machinereadable");
  EXPECT_EQ(fake.calls[0], show);
  EXPECT_EQ(fake.count("showvminfo"), 4);
  EXPECT_EQ(fake.count("startvm vm1"), 2);
}

TEST(FakeCommandRunner, PatternsSeeArgumentsJoinedWithBlanks) {
  FAKE_COMMAND_RUNNER fake;
  // The pattern spans several arguments, and the blank inside "my vm" looks the same as a
  // separator.
  fake.reply("modifyvm my vm --cpus", "matched");
  EXPECT_EQ(call(fake, {"VBoxManage", "-q", "modifyvm", "my vm", "--cpus", "2"}), "matched");
}

TEST(FakeCommandRunner, StartFailureAndAction) {
  FAKE_COMMAND_RUNNER fake;
  fake.fail_to_start("--version", ENOENT);
  int ran = 0;
  // The action adds a reply while run() is still serving this one, so the runner must tolerate its
  // rules changing mid-call and still return "ok".
  fake.reply("startvm", "ok").action = [&] {
    ++ran;
    fake.reply_once("showvminfo", "added by the action");
  };
  int r = 0, err = 0;
  EXPECT_EQ(call(fake, {"VBoxManage", "-q", "--version"}, &r, &err), "");
  EXPECT_EQ(r, -108);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(call(fake, {"VBoxManage", "startvm"}, &r, &err), "ok");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(call(fake, {"VBoxManage", "showvminfo"}), "added by the action");
}

}  // namespace
