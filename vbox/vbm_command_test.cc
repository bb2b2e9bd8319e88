// The command builder: the text matches what a person would type, and the
// arguments keep every value whole, whatever it holds.
#include "vbox/vbm_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ARGS = std::vector<std::string>;

// Builds commands in memory, runs none of them, and compares both forms the builder keeps: text()
// with its quotes and blanks, and arguments() after splitting. The table covers ordinary commands;
// the tests after it cover values with special characters, empty values, the program prefix, table
// fragments and numbers. In each of them the fragments must be added in the order they are to be
// read, since an argument stays open across calls until a fixed blank outside quotes ends it.
TEST(VbmCommand, TextAndArgumentsOfTypicalCommands) {
  struct ROW {
    const char* name;
    VBM_COMMAND command;
    std::string text;
    ARGS args;
  };
  std::vector<ROW> rows;
  {
    VBM_COMMAND c;
    // The first fragment opens the quote and the third closes it; the blank after that closing
    // quote is what ends the argument vm1.
    c.fixed("modifyvm \"").value("vm1").fixed("\" ").fixed("--cpus ").value(2).fixed(" ");
    rows.push_back({"option with value", c, "modifyvm \"vm1\" --cpus 2 ",
                    {"modifyvm", "vm1", "--cpus", "2"}});
  }
  {
    VBM_COMMAND c;
    // The pair of quotes after --setuuid adds no character but marks an argument as started, so
    // the next blank stores an empty one. The three pieces of the path fall within one quoted
    // stretch and join into a single argument.
    c.fixed("storageattach \"").value("vm1").fixed("\" ")
        .fixed("--storagectl \"Hard Disk Controller\" ")
        .fixed("--setuuid \"\" ")
        .fixed("--medium \"").value("/slot dir").fixed("/").value("vm_image.vdi").fixed("\" ");
    rows.push_back({"quoted fixed text, empty argument, path glued from values", c,
                    "storageattach \"vm1\" --storagectl \"Hard Disk Controller\" --setuuid \"\" "
                    "--medium \"/slot dir/vm_image.vdi\" ",
                    {"storageattach", "vm1", "--storagectl", "Hard Disk Controller", "--setuuid", "",
                     "--medium", "/slot dir/vm_image.vdi"}});
  }
  {
    VBM_COMMAND c;
    // Nothing ends the last word here, so arguments() has to add the one still open.
    c.fixed("startvm \"").value("vm1").fixed("\"").fixed(" --type headless");
    rows.push_back({"no blank at the end", c, "startvm \"vm1\" --type headless",
                    {"startvm", "vm1", "--type", "headless"}});
  }
  {
    VBM_COMMAND c;
    // The fragment ends without a blank, which leaves tarvo_ open for the number to join.
    c.fixed("snapshot \"").value("vm1").fixed("\" ").fixed("take tarvo_").value(1234);
    rows.push_back({"value glued to fixed text", c, "snapshot \"vm1\" take tarvo_1234",
                    {"snapshot", "vm1", "take", "tarvo_1234"}});
  }
  {
    VBM_COMMAND c;
    c.fixed("debugvm \"").value("vm1").fixed("\" ")
        .fixed("statistics --pattern \"/Devices/*/ReceiveBytes\" ");
    rows.push_back({"pattern stays one argument, unglobbed", c,
                    "debugvm \"vm1\" statistics --pattern \"/Devices/*/ReceiveBytes\" ",
                    {"debugvm", "vm1", "statistics", "--pattern", "/Devices/*/ReceiveBytes"}});
  }
  {
    VBM_COMMAND c;
    // The second blank finds no argument started and stores nothing.
    c.fixed("list  hostinfo ");
    rows.push_back({"runs of blanks make no empty arguments", c, "list  hostinfo ",
                    {"list", "hostinfo"}});
  }
  for (ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.command.text(), row.text);
    EXPECT_EQ(row.command.arguments(), row.args);
  }
}

// Values from outside (a VM description, a slot path, a file name from the
// job file) must not split, end a quoted stretch or add options.
TEST(VbmCommand, HostileValuesStayInsideTheirArgument) {
  // Each value holds something a shell or the fragment scanner would act on, or nothing at all.
  // value() never scans its text, so a double quote inside it does not change the quote state, and
  // the fragment after it still closes the quote opened before it.
  const char* values[] = {
      "a b",
      "x\" --delete \"y",
      "\"",
      "; rm -rf / #",
      "$(touch pwned)",
      "`id`",
      "back\\slash\\\"",
      "tab\tand\nnewline",
      "",
  };
  for (const char* v : values) {
    SCOPED_TRACE(v);
    VBM_COMMAND c;
    c.fixed("modifyvm \"").value("vm1").fixed("\" ").fixed("--description \"").value(v)
        .fixed("\" ");
    // The text carries the value unescaped, so it cannot be split back reliably; the argument list
    // is the form to run.
    EXPECT_EQ(c.text(), std::string("modifyvm \"vm1\" --description \"") + v + "\" ");
    EXPECT_EQ(c.arguments(), (ARGS{"modifyvm", "vm1", "--description", v}));
  }
}

// Even outside quotes the blanks of a value do not split it; the fixed blank after it ends the
// argument.
TEST(VbmCommand, UnquotedValueWithBlanksIsStillOneArgument) {
  VBM_COMMAND c;
  c.fixed("modifyvm \"").value("vm1").fixed("\" ").fixed("--memory ").value("512 --hwvirtex off")
      .fixed(" ");
  EXPECT_EQ(c.arguments(), (ARGS{"modifyvm", "vm1", "--memory", "512 --hwvirtex off"}));
}

// If the empty value were dropped, --cpus would be followed directly by --acpi and take it as its
// value.
TEST(VbmCommand, EmptyValueIsAnEmptyArgumentNotASwallowedOption) {
  VBM_COMMAND c;
  c.fixed("modifyvm \"").value("vm1").fixed("\" ").fixed("--cpus ").value("").fixed(" ")
      .fixed("--acpi on ");
  EXPECT_EQ(c.arguments(), (ARGS{"modifyvm", "vm1", "--cpus", "", "--acpi", "on"}));
}

TEST(VbmCommand, ProgramPrefixGoesInFrontOnce) {
  VBM_COMMAND c;
  c.fixed("--version ");
  EXPECT_FALSE(c.has_program_prefix());
  c.add_program_prefix();
  // The second call returns at once, so the prefix appears a single time in both forms.
  c.add_program_prefix();
  EXPECT_TRUE(c.has_program_prefix());
  EXPECT_EQ(c.text(), "VBoxManage -q --version ");
  EXPECT_EQ(c.arguments(), (ARGS{"VBoxManage", "-q", "--version"}));
}

TEST(VbmCommand, FragmentsFromATable) {
  // An entry of this table is a plain pointer, which fixed() does not accept because it takes only
  // character arrays.
  static const char* const kPatterns[] = {"statistics --pattern \"/Devices/*/TransmitBytes\" "};
  VBM_COMMAND c;
  c.fixed("debugvm \"").value("vm1").fixed("\" ").fixed_from_table(kPatterns[0]);
  EXPECT_EQ(c.text(), "debugvm \"vm1\" statistics --pattern \"/Devices/*/TransmitBytes\" ");
  EXPECT_EQ(c.arguments(),
            (ARGS{"debugvm", "vm1", "statistics", "--pattern", "/Devices/*/TransmitBytes"}));
}

// The minus sign is kept, and 1099511627776, which is 2 to the power 40, needs the long long
// overload to arrive whole.
TEST(VbmCommand, NumbersAreDecimal) {
  VBM_COMMAND c;
  c.fixed("controlvm \"").value("v").fixed("\" ").fixed("cpuexecutioncap ").value(-5).fixed(" ")
      .value(1099511627776LL);
  EXPECT_EQ(c.text(), "controlvm \"v\" cpuexecutioncap -5 1099511627776");
  EXPECT_EQ(c.arguments(), (ARGS{"controlvm", "v", "cpuexecutioncap", "-5", "1099511627776"}));
}

}  // namespace
