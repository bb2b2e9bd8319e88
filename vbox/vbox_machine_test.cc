// The controller record: its initial values, that it is not copied, and
// the ordering of guest log time stamps.
#include "vbox/vbox_machine.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The file checks three things about the controller record and its time stamps: copying is refused
// at compile time, a fresh object holds its documented defaults, and GUEST_LOG_TIME orders and
// parses as the log echo needs. The time stamp tests are tables of rows, run in a loop with a
// trace that names the failing row. No VirtualBox command is run, because only the constructor and
// pure functions are used.
static_assert(!std::is_copy_constructible<VBOX_MACHINE>::value, "the controller is not copied");
static_assert(!std::is_copy_assignable<VBOX_MACHINE>::value, "the controller is not copied");

TEST(VboxMachine, FreshObjectHasItsInitialValues) {
  VBOX_MACHINE vm;
  EXPECT_EQ(vm.vm_disk_controller_type, "ide");
  EXPECT_EQ(vm.vm_disk_controller_model, "PIIX4");
  EXPECT_EQ(vm.minimum_checkpoint_interval, 600);
  EXPECT_TRUE(vm.headless);
  // headless is checked apart because it is the one flag here that starts true.
  for (bool flag : {vm.suspended, vm.network_suspended, vm.online, vm.saving, vm.restoring,
                    vm.crashed, vm.enable_vorn_dataformat, vm.register_only, vm.enable_network,
                    vm.enable_shared_directory, vm.enable_floppyio, vm.enable_remotedesktop}) {
    EXPECT_FALSE(flag);
  }
  for (double number : {vm.current_cpu_time, vm.job_duration}) EXPECT_EQ(number, 0);
  for (int number : {vm.rd_host_port, vm.pf_host_port, vm.pf_guest_port, vm.vm_pid}) {
    EXPECT_EQ(number, 0);
  }
  for (const std::string* text :
       {&vm.virtualbox_home_directory, &vm.virtualbox_version, &vm.vm_log, &vm.vm_master_name,
        &vm.vm_master_description, &vm.vm_name, &vm.vm_cpu_count, &vm.memory_size_mb,
        &vm.image_filename, &vm.floppy_image_filename, &vm.os_name, &vm.fraction_done_filename,
        &vm.completion_trigger_file}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_TRUE(vm.copy_to_shared.empty());
  EXPECT_TRUE(vm.trickle_trigger_files.empty());
  EXPECT_EQ(vm.floppy, nullptr);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas into
  // several macro arguments.
  EXPECT_EQ(vm.last_guest_log_time, (GUEST_LOG_TIME{0, 0, 0, 0}));
}

TEST(GuestLogTime, OrderIsHoursMinutesSecondsFraction) {
  struct ROW {
    GUEST_LOG_TIME older, newer;
  };
  // Each row lets an earlier field outweigh later ones: 0:1:59.999999 is older than 0:2:0.0
  // because the minutes decide before the seconds and the fraction are looked at.
  const ROW rows[] = {
      {{1, 59, 59, 999}, {2, 0, 0, 0}},
      {{0, 1, 59, 999999}, {0, 2, 0, 0}},
      {{0, 1, 2, 3}, {0, 1, 2, 4}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{23, 59, 59, 999}, {48, 42, 21, 473805}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.older.hours << ":" << row.older.minutes << ":"
                                      << row.older.seconds << "." << row.older.milliseconds);
    EXPECT_TRUE(row.older < row.newer);
    EXPECT_TRUE(row.newer > row.older);
    EXPECT_FALSE(row.newer < row.older);
    EXPECT_FALSE(row.older > row.newer);
    EXPECT_FALSE(row.older == row.newer);
    EXPECT_FALSE(row.older < row.older);
    EXPECT_TRUE(row.older == row.older);
  }
}

TEST(GuestLogTime, ParsesTheStartOfALogLine) {
  struct ROW {
    const char* text;
    bool ok;
    GUEST_LOG_TIME time;
  };
  // The digits after the dot are read as a plain integer, so ".003" gives 3 and ".359346" gives
  // 359346. An hour count of 99999999999 is clamped to 2147483647.
  const ROW rows[] = {
      {"00:00:02.359346 Guest Log: BIOS", true, {0, 0, 2, 359346}},
      {"00:01:02.003 Guest Log: x", true, {0, 1, 2, 3}},
      {"48:42:21.473805", true, {48, 42, 21, 473805}},
      {" 1:2:3.4", true, {1, 2, 3, 4}},
      {"99999999999:0:0.0", true, {2147483647, 0, 0, 0}},
      {"00:00:02", false, {7, 7, 7, 7}},
      {"00:00:02.", false, {7, 7, 7, 7}},
      {"00:00", false, {7, 7, 7, 7}},
      {"00-00-02.1", false, {7, 7, 7, 7}},
      {"Guest Log: no stamp", false, {7, 7, 7, 7}},
      {"", false, {7, 7, 7, 7}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    // The sevens show that a rejected text changes no field: "00:00:02." fails only at the fourth
    // number, after three were read into parse's local array.
    GUEST_LOG_TIME t{7, 7, 7, 7};
    EXPECT_EQ(t.parse(row.text), row.ok);
    EXPECT_EQ(t, row.time);
  }
  GUEST_LOG_TIME t;
  EXPECT_FALSE(t.parse(nullptr));
}

}  // namespace
