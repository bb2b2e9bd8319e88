// Reading vbox_job.xml: the settings, the defaults, the messages for
// unexpected items, the failures, and the file-opening step.
#include "driver/job_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/fake_clock.h"
#include "testlib/log_prefix.h"
#include "testlib/temp_dir.h"
#include "testlib/xml_test_io.h"
#include "vbox/vbox_machine.h"

namespace {

using NAMES = std::vector<std::string>;

// Runs documents through both forms of parse_job_file and checks the result code, the members of
// VBOX_MACHINE and the log text. In-memory cases go through the fixture's parse, which captures
// standard error around the call; the last two tests write real files and capture it themselves
// where they need it. The fake clock is put in place before the prefix p is computed from it, so
// whole messages can be compared. That depends on the declaration order of the members.
struct JobFileTest : ::testing::Test {
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  std::string p = prefix_at(clock.now);

  // Parses text; log receives what went to standard error.
  int parse(const std::string& text, VBOX_MACHINE& vm, std::string* log = nullptr) {
    XML_INPUT in(text);
    ::testing::internal::CaptureStderr();
    int r = parse_job_file(in.reader, vm);
    // Fetched even when log is null, because this also ends the capture; googletest allows one at
    // a time, and the next parse in the same test would abort.
    std::string captured = ::testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    return r;
  }
};

TEST_F(JobFileTest, EmptyJobKeepsEveryDefault) {
  for (const char* text : {"<vbox_job/>", "<vbox_job></vbox_job>",
                           "<?xml version=\"1.0\"?>\n<vbox_job>\n</vbox_job>\n"}) {
    SCOPED_TRACE(text);
    VBOX_MACHINE vm;
    std::string log;
    int r = parse(text, vm, &log);
    if (std::string(text) == "<vbox_job/>") {
      // An empty-element root has no end tag to reach.
      EXPECT_EQ(r, -112);
      continue;
    }
    EXPECT_EQ(r, 0);
    // The third text has line breaks around its tags, so an empty log also shows that white space
    // between elements is not reported as text.
    EXPECT_EQ(log, "");
    EXPECT_EQ(vm.vm_disk_controller_type, "ide");
    EXPECT_EQ(vm.vm_disk_controller_model, "PIIX4");
    EXPECT_EQ(vm.minimum_checkpoint_interval, 600);
    EXPECT_EQ(vm.job_duration, 0);
    EXPECT_FALSE(vm.enable_network || vm.enable_shared_directory || vm.enable_floppyio ||
                 vm.enable_remotedesktop || vm.enable_vorn_dataformat);
    EXPECT_TRUE(vm.copy_to_shared.empty());
  }
}

TEST_F(JobFileTest, EverySetting) {
  VBOX_MACHINE vm;
  std::string log;
  ASSERT_EQ(parse("<vbox_job>\n"
                  "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
                  "  <vm_disk_controller_model>IntelAhci</vm_disk_controller_model>\n"
                  "  <os_name>Linux26_64</os_name>\n"
                  "  <memory_size_mb> 2048 </memory_size_mb>\n"
                  "  <job_duration>86400.5</job_duration>\n"
                  "  <minimum_checkpoint_interval>1200</minimum_checkpoint_interval>\n"
                  "  <fraction_done_filename>progress.txt</fraction_done_filename>\n"
                  "  <enable_vorn_dataformat/>\n"
                  "  <enable_network>1</enable_network>\n"
                  "  <enable_shared_directory/>\n"
                  "  <enable_floppyio>7</enable_floppyio>\n"
                  "  <enable_remotedesktop>0</enable_remotedesktop>\n"
                  "  <pf_guest_port>80</pf_guest_port>\n"
                  "  <pf_host_port>0x1F90</pf_host_port>\n"
                  "  <copy_to_shared>input.dat</copy_to_shared>\n"
                  "  <trickle_trigger_file>trickle_a</trickle_trigger_file>\n"
                  "  <copy_to_shared>params.txt</copy_to_shared>\n"
                  "  <trickle_trigger_file>trickle_b</trickle_trigger_file>\n"
                  "  <completion_trigger_file>done_1</completion_trigger_file>\n"
                  "  <completion_trigger_file>done_2</completion_trigger_file>\n"
                  "</vbox_job>\n",
                  vm, &log),
            0);
  // A setting the reader could not match would still give 0, so the empty log is what shows that
  // every element here was accepted.
  EXPECT_EQ(log, "");
  EXPECT_EQ(vm.vm_disk_controller_type, "sata");
  EXPECT_EQ(vm.vm_disk_controller_model, "IntelAhci");
  EXPECT_EQ(vm.os_name, "Linux26_64");
  EXPECT_EQ(vm.memory_size_mb, "2048");
  EXPECT_EQ(vm.job_duration, 86400.5);
  EXPECT_EQ(vm.minimum_checkpoint_interval, 1200);
  EXPECT_EQ(vm.fraction_done_filename, "progress.txt");
  EXPECT_TRUE(vm.enable_vorn_dataformat);
  EXPECT_TRUE(vm.enable_network);
  EXPECT_TRUE(vm.enable_shared_directory);
  EXPECT_TRUE(vm.enable_floppyio);
  EXPECT_FALSE(vm.enable_remotedesktop);
  EXPECT_EQ(vm.pf_guest_port, 80);
  // The reader takes hexadecimal: 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(vm.pf_host_port, 8080);
  // The two kinds are interleaved in the document, yet each list holds its own names in file
  // order.
  EXPECT_EQ(vm.copy_to_shared, (NAMES{"input.dat", "params.txt"}));
  EXPECT_EQ(vm.trickle_trigger_files, (NAMES{"trickle_a", "trickle_b"}));
  EXPECT_EQ(vm.completion_trigger_file, "done_2");
}

TEST_F(JobFileTest, BooleanForms) {
  struct ROW {
    const char* element;
    bool network;
    // False where parse_bool turns the element down, so that it falls through to the
    // unexpected-tag message.
    bool recognised;
  };
  const ROW rows[] = {
      {"<enable_network/>", true, true},
      {"<enable_network>1</enable_network>", true, true},
      {"<enable_network>2</enable_network>", true, true},
      {"<enable_network>0</enable_network>", false, true},
      {"<enable_network></enable_network>", false, false},
      {"<enable_network>yes</enable_network>", false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.element);
    VBOX_MACHINE vm;
    std::string log;
    // Even a refused value leaves the result at 0, so only the flag and the log tell the forms
    // apart.
    EXPECT_EQ(parse(std::string("<vbox_job>") + row.element + "</vbox_job>", vm, &log), 0);
    EXPECT_EQ(vm.enable_network, row.network);
    EXPECT_EQ(log.empty(), row.recognised) << log;
  }
}

TEST_F(JobFileTest, UnreadableValueIsReportedAsUnexpectedTagAndKeepsTheDefault) {
  VBOX_MACHINE vm;
  std::string log;
  EXPECT_EQ(parse("<vbox_job><minimum_checkpoint_interval>often</minimum_checkpoint_interval>"
                  "</vbox_job>",
                  vm, &log),
            0);
  EXPECT_EQ(vm.minimum_checkpoint_interval, 600);
  // Whether the reader already took the element's text is its own affair;
  // the element is reported first either way.
  const std::string first = p + " parse_job_file(): unexpected tag minimum_checkpoint_interval\n";
  EXPECT_EQ(log.substr(0, first.size()), first);
}

TEST_F(JobFileTest, UnknownElementGivesThreeMessagesAndSucceeds) {
  VBOX_MACHINE vm;
  std::string log;
  EXPECT_EQ(parse("<vbox_job>\n<colour>blue</colour>\n<os_name>Other</os_name>\n</vbox_job>",
                  vm, &log),
            0);
  // Three passes of the loop: the opening tag matches no setting, blue arrives as text, and
  // /colour matches nothing either. The next pass reads os_name as usual.
  EXPECT_EQ(log, p + " parse_job_file(): unexpected tag colour\n" + p +
                     " parse_job_file(): unexpected text blue\n" + p +
                     " parse_job_file(): unexpected tag /colour\n");
  EXPECT_EQ(vm.os_name, "Other");
}

TEST_F(JobFileTest, TextOutsideElementsIsReported) {
  VBOX_MACHINE vm;
  std::string log;
  EXPECT_EQ(parse("<vbox_job>stray words<os_name>x</os_name></vbox_job>", vm, &log), 0);
  // The words up to the next tag come as one item, hence one message rather than one for each
  // word.
  EXPECT_EQ(log, p + " parse_job_file(): unexpected text stray words\n");
  EXPECT_EQ(vm.os_name, "x");
}

TEST_F(JobFileTest, Failures) {
  struct ROW {
    const char* name;
    const char* text;
  };
  // The first row fails on the root's name; the second and third open the right root but never
  // reach its end tag. The empty and non-XML inputs have no root to find.
  const ROW rows[] = {
      {"another root", "<job><os_name>x</os_name></job>"},
      {"no end tag of the root", "<vbox_job><os_name>x</os_name>\n"},
      {"end in the middle of an element", "<vbox_job><os_name>x"},
      {"empty input", ""},
      {"not XML", "just some words"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    VBOX_MACHINE vm;
    EXPECT_EQ(parse(row.text, vm), -112);
  }
}

TEST_F(JobFileTest, SettingsReadBeforeAFailureStay) {
  VBOX_MACHINE vm;
  // Both settings are stored before the missing end tag is noticed, and the parser has no
  // rollback, so after a non-zero result vm may be half filled.
  EXPECT_EQ(parse("<vbox_job><os_name>Ubuntu</os_name><enable_network/>", vm), -112);
  EXPECT_EQ(vm.os_name, "Ubuntu");
  EXPECT_TRUE(vm.enable_network);
}

TEST_F(JobFileTest, FileInTheCurrentDirectory) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  VBOX_MACHINE vm;

  ::testing::internal::CaptureStderr();
  // Nothing has been written yet, so this is the open failing; the message shows the plain name
  // because no soft link redirected it.
  EXPECT_EQ(parse_job_file(vm), -108);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            p + " can't open job file vbox_job.xml\n");

  dir.write("vbox_job.xml", "<vbox_job><os_name>Debian</os_name></vbox_job>\n");
  EXPECT_EQ(parse_job_file(vm), 0);
  EXPECT_EQ(vm.os_name, "Debian");

  // This file opens, so the failure comes from the reader form and is -112 instead of -108.
  dir.write("vbox_job.xml", "<other/>\n");
  EXPECT_EQ(parse_job_file(vm), -112);
}

TEST_F(JobFileTest, FileThroughASoftLink) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  dir.write("real_job.xml", "<vbox_job><memory_size_mb>512</memory_size_mb></vbox_job>\n");
  dir.write("vbox_job.xml", "<soft_link>" + dir.file("real_job.xml") + "</soft_link>\n");
  VBOX_MACHINE vm;
  EXPECT_EQ(parse_job_file(vm), 0);
  EXPECT_EQ(vm.memory_size_mb, "512");

  dir.write("vbox_job.xml", "<soft_link>" + dir.file("gone.xml") + "</soft_link>\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse_job_file(vm), -108);
  // The message names the resolved target, not vbox_job.xml, which tells a missing target from a
  // missing job file.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            p + " can't open job file " + dir.file("gone.xml") + "\n");
}

}  // namespace
