// The time limits by kind of command: every command the controller runs
// falls in the kind its effect calls for.
#include "vbox/command_limits.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace {

// Splits on whitespace alone, with no notion of quotes, so "VBoxManage -q" becomes two words and a
// run of spaces yields no empty one. A row in the table therefore cannot hold an argument that
// contains a space.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Some subcommands have no single kind: "snapshot vm1 list" only reads while "snapshot vm1 take"
// does not, and controlvm is split between LIFECYCLE and CHANGE, so the word after the VM's name
// has to decide. In the last row the VM is itself called poweroff; a search for that word anywhere
// in the vector would give LIFECYCLE instead of CHANGE.
TEST(CommandLimits, EachCommandHasTheKindOfItsEffect) {
  struct ROW {
    const char* command;
    COMMAND_KIND kind;
  };
  const ROW rows[] = {
      {"VBoxManage -q showvminfo vm1 --machinereadable", COMMAND_KIND::QUERY},
      {"VBoxManage -q list vms", COMMAND_KIND::QUERY},
      {"VBoxManage -q list hostinfo", COMMAND_KIND::QUERY},
      {"VBoxManage -q --version", COMMAND_KIND::QUERY},
      {"VBoxManage -q showhdinfo /slot/vm_image.vdi", COMMAND_KIND::QUERY},
      {"VBoxManage -q debugvm vm1 statistics --pattern /Devices/*/ReceiveBytes", COMMAND_KIND::QUERY},
      {"VBoxManage -q snapshot vm1 list", COMMAND_KIND::QUERY},
      {"VBoxManage -q snapshot vm1 take tarvo_1234", COMMAND_KIND::SNAPSHOT},
      {"VBoxManage -q snapshot vm1 restorecurrent", COMMAND_KIND::SNAPSHOT},
      {"VBoxManage -q snapshot vm1 delete 1234-abcd", COMMAND_KIND::SNAPSHOT},
      {"VBoxManage -q startvm vm1 --type headless", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q controlvm vm1 poweroff", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q controlvm vm1 pause", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q controlvm vm1 resume", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q unregistervm vm1 --delete", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q closemedium disk /slot/vm_image.vdi", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q controlvm vm1 cpuexecutioncap 50", COMMAND_KIND::CHANGE},
      {"VBoxManage -q controlvm vm1 setlinkstate1 off", COMMAND_KIND::CHANGE},
      {"VBoxManage -q createvm --name vm1 --basefolder /slot", COMMAND_KIND::CHANGE},
      {"VBoxManage -q registervm /slot/vm1/vm1.vbox", COMMAND_KIND::CHANGE},
      {"VBoxManage -q modifyvm vm1 --memory 64", COMMAND_KIND::CHANGE},
      {"VBoxManage -q storagectl vm1 --name ctl --add ide", COMMAND_KIND::CHANGE},
      {"VBoxManage -q storageattach vm1 --storagectl ctl", COMMAND_KIND::CHANGE},
      {"VBoxManage -q sharedfolder add vm1 --name shared", COMMAND_KIND::CHANGE},
      {"VBoxManage -q bandwidthctl vm1 add vm1_net --type network", COMMAND_KIND::CHANGE},
      {"VBoxManage --nologo showvminfo vm1", COMMAND_KIND::QUERY},
      // Nothing recognisable: the middle of the table.
      {"VBoxManage -q frobnicate vm1", COMMAND_KIND::LIFECYCLE},
      {"VBoxManage -q", COMMAND_KIND::LIFECYCLE},
      // The subcommand sits after the VM's name, not in it.
      {"VBoxManage -q controlvm poweroff cpuexecutioncap 50", COMMAND_KIND::CHANGE},
  };
  for (const ROW& row : rows) {
    // A failed check reports the same source line for every row; the trace adds the command that
    // caused it.
    SCOPED_TRACE(row.command);
    EXPECT_EQ(command_kind(words(row.command)), row.kind);
  }
}

// Pins the exact values, so changing a limit means changing this test too. An unrecognised command
// counts as LIFECYCLE in the table above and so gets 240, twice a CHANGE but far below the 1800 of
// a SNAPSHOT.
TEST(CommandLimits, LimitsGrowWithWhatTheCommandMayHaveToDo) {
  EXPECT_EQ(command_time_limit(COMMAND_KIND::QUERY), 60);
  EXPECT_EQ(command_time_limit(COMMAND_KIND::CHANGE), 120);
  EXPECT_EQ(command_time_limit(COMMAND_KIND::LIFECYCLE), 240);
  EXPECT_EQ(command_time_limit(COMMAND_KIND::SNAPSHOT), 1800);
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(command_kind_name(COMMAND_KIND::SNAPSHOT), "snapshot");
  EXPECT_STREQ(command_kind_name(COMMAND_KIND::QUERY), "query");
}

}  // namespace

// Out-of-range values are not clamped to the nearer bound: "1001" gives 1, not 1000. Both bounds
// are themselves accepted.
TEST(CommandLimits, TimeStretchOnlyLengthensLimits) {
  // A test-only setting that shortened the limits would make the program
  // end healthy commands; anything but a number from 1 to 1000 is 1.
  const std::pair<const char*, double> rows[] = {
      {nullptr, 1},  {"", 1},      {"abc", 1},    {"0", 1},       {"0.5", 1},  {"0.999", 1},
      {"-5", 1},     {"1", 1},     {"2.5", 2.5},  {"100", 100},   {"1000", 1000},
      {"1001", 1},
  };
  for (const auto& row : rows) {
    // Keeps the null row distinguishable from the empty string, whose trace is blank.
    SCOPED_TRACE(row.first ? row.first : "(unset)");
    // Exact comparison of doubles holds here because 2.5 and the whole numbers have exact binary
    // forms; a row such as 0.1 above a whole number would depend on rounding.
    EXPECT_EQ(parse_time_stretch(row.first), row.second);
  }
}
