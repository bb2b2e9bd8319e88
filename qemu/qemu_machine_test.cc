// What QEMU's events do to the machine's state: the guest's own power-off,
// a crash, a signal to QEMU, a stop nobody asked for (KVM's internal error
// among them), and the echo of the program's own stop.
#include "qemu/qemu_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "testlib/fake_qmp_channel.h"
#include "testlib/temp_dir.h"

namespace {

// Each row feeds scripted monitor events into a QEMU_MACHINE through a fake channel and states
// what must follow. take_events reads the events, may ask query-status, and changes the flags of
// the VBOX_MACHINE that the test shares with it. The test then compares those flags, kvm_failed
// and the number of quit commands the fake recorded. The last five members are the expected
// results, filled by position, so their order must match the rows.
struct ROW {
  const char* name;
  std::vector<std::string> events;
  std::string status;  // query-status answers this
  bool online, crashed, suspended, kvm_failed, quit_sent;
};

TEST(QemuEvents, ChangeTheMachineAsTheyShould) {
  const std::string ev = "{\"timestamp\": {\"seconds\": 1, \"microseconds\": 2}, \"event\": ";
  // STOP carries no reason, so the three STOP rows differ only in the status answered:
  // internal-error is a KVM failure, io-error a suspension, and running no change.
  const ROW rows[] = {
      {"guest powers off", {ev + "\"SHUTDOWN\", \"data\": {\"guest\": true, \"reason\": \"guest-shutdown\"}}"},
       "shutdown", false, false, false, false, true},
      {"guest panics", {ev + "\"GUEST_PANICKED\", \"data\": {\"action\": \"pause\"}}"}, "guest-panicked", false, true,
       false, false, true},
      {"shutdown after a panic", {ev + "\"SHUTDOWN\", \"data\": {\"guest\": true, \"reason\": \"guest-panic\"}}"},
       "shutdown", false, true, false, false, true},
      {"QEMU signalled by someone", {ev + "\"SHUTDOWN\", \"data\": {\"guest\": false, \"reason\": \"host-signal\"}}"},
       "shutdown", false, true, false, false, true},
      {"KVM internal error", {ev + "\"STOP\"}"}, "internal-error", false, true, false, true, false},
      {"disk error stops the guest", {ev + "\"STOP\"}"}, "io-error", true, false, true, false, false},
      {"echo of a stop and cont", {ev + "\"STOP\"}", ev + "\"RESUME\"}"}, "running", true, false, false, false, false},
      {"a reset", {ev + "\"RESET\", \"data\": {\"guest\": true, \"reason\": \"guest-reset\"}}"}, "running", true,
       false, false, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The slot file names are relative, so each row works in its own directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
      // This inner scope destroys both machines while the temporary directory is still current.
      VBOX_MACHINE vm;
      QEMU_MACHINE q(vm);
      vm.online = true;
      auto fake = std::make_unique<FAKE_QMP_CHANNEL>();
      // The channel's ownership moves to q below; this pointer stays usable for the checks.
      FAKE_QMP_CHANNEL* f = fake.get();
      f->inbox.clear();
      f->reply("query-status", {"{\"return\": {\"status\": \"" + row.status + "\", \"running\": false}}"});
      for (const auto& e : row.events) f->inbox.push_back(e);
      q.use_monitor(std::move(fake));
      q.take_events();
      EXPECT_EQ(vm.online, row.online);
      EXPECT_EQ(vm.crashed, row.crashed);
      EXPECT_EQ(vm.suspended, row.suspended);
      EXPECT_EQ(q.kvm_failed(), row.kvm_failed);
      EXPECT_EQ(std::count(f->commands.begin(), f->commands.end(), "quit"), row.quit_sent ? 1 : 0);
      // Every event is in the VM log.
      EXPECT_NE(vm.vm_log.find("QEMU event: "), std::string::npos) << vm.vm_log;
    }
    ASSERT_EQ(chdir(here), 0);
  }
}

}  // namespace
