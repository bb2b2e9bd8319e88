// The VM log scan: which lines are VirtualBox's and which the guest's, the
// signs each text gives, and that a log fed in pieces cut anywhere shows
// what it shows whole.
#include "vbox/vm_log_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t signs_of(const std::string& log) {
  VM_LOG_SCAN scan;
  scan.feed(log.data(), log.size());
  return scan.signs;
}

// Lines in the shapes real VirtualBox logs have them (5.x and later put
// "VMMDev: " before the guest's lines, 4.x did not).
struct LINE_ROW {
  const char* name;
  std::string line;
  uint32_t signs;
};

const LINE_ROW kLineRows[] = {
    {"state change without the period", "00:04:00.635740 Changing the VM state from 'RUNNING' to 'SUSPENDING'",
     kVmLogStateChange},
    {"state change with the period", "00:00:05.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'.",
     kVmLogStateChange},
    {"console state", "00:04:00.679123 Console: Machine state changed to 'Paused'", kVmLogStateChange},
    {"guru banner with its code", "00:00:05.000000 !!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)",
     kVmLogStateChange | kVmLogHostOutOfMemory},
    {"handy pages", "00:12:01.000000 PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY rcAlloc=VINF_SUCCESS",
     kVmLogHostOutOfMemory},
    {"guest out of memory", "00:00:03.000000 EXIT_OUT_OF_MEMORY", kVmLogGuestOutOfMemory},
    {"no VT-x", "00:00:02.880000 Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))",
     kVmLogExtensionsUnsupported},
    {"no AMD-V", "00:00:02.880000 VMSetError: rc=VERR_SVM_NO_SVM", kVmLogExtensionsUnsupported},
    {"VT-x in use", "00:00:02.880000 VT-x is being used by another hypervisor. (VERR_VMX_IN_VMX_ROOT_MODE).",
     kVmLogExtensionsInUse},
    {"AMD-V in use", "00:00:02.880000 rc=VERR_SVM_IN_USE", kVmLogExtensionsInUse},
    {"locked", "00:00:02.880000 rc=VERR_VMX_MSR_LOCKED_OR_DISABLED", kVmLogExtensionsDisabled},
    {"AMD-V off", "00:00:02.880000 rc=VERR_SVM_DISABLED", kVmLogExtensionsDisabled},
    {"VMXON off", "00:00:02.880000 rc=VERR_VMX_MSR_VMXON_DISABLED", kVmLogExtensionsDisabled},
    {"SMX VMXON off", "00:00:02.880000 rc=VERR_VMX_MSR_SMX_VMXON_DISABLED", kVmLogExtensionsDisabled},
    {"VT-x off for all CPU modes",
     "00:00:03.160810 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=E_FAIL (0X80004005))",
     kVmLogExtensionsDisabled},
    {"an ordinary line", "00:00:02.535444 AIOMgr: Endpoints without assigned bandwidth groups:", 0},
    {"a cut state line", "00:00:05.000000 Changing the VM st", 0},
    // The guest's words, whatever they say.
    {"guest line", "00:01:23.228795 VMMDev: Guest Log: VERR_NO_MEMORY", 0},
    {"4.x guest line", "00:01:23.228795 Guest Log: Changing the VM state from 'RUNNING' to 'OFF'", 0},
    {"guest line with a guru banner", "00:01:23.228795 VMMDev: Guest Log: !! VCPU0: Guru Meditation -1114", 0},
    {"guest line with the console's words", "00:01:23.2 VMMDev: Guest Log: Console: Machine state changed to 'Off'",
     0},
    {"guest line with every code of VirtualBox's",
     "00:01:23.2 VMMDev: Guest Log: VERR_NO_MEMORY VERR_VMX_NO_VMX VERR_SVM_IN_USE VERR_SVM_DISABLED", 0},
    // The guest's report of itself is the one code a guest line gives.
    {"guest line reporting the guest out of memory",
     "00:01:23.2 VMMDev: Guest Log: EXIT_OUT_OF_MEMORY VERR_VMX_NO_VMX VERR_SVM_IN_USE", kVmLogGuestOutOfMemory},
    {"the additions' own version name",
     "00:01:23.228846 VMMDev: Guest Additions information report: Version 6.0.0 r127566 'VERR_NO_MEMORY'", 0},
    {"a carriage return does not end a guest line",
     "00:01:23.2 VMMDev: Guest Log: x\r00:01:24.0 Changing the VM state from 'RUNNING' to 'OFF'", 0},
    {"a line end written by a host that uses two", "00:00:05.000000 Changing the VM state from 'A' to 'B'\r",
     kVmLogStateChange},
    {"NUL bytes are bytes", std::string("00:00:05.0 \0\0 VERR_NO_MEMORY", 28), kVmLogHostOutOfMemory},
};

TEST(VmLogScan, EachLineGivesItsSigns) {
  for (const LINE_ROW& row : kLineRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.signs, signs_of(row.line + "\n"));
  }
}

TEST(VmLogScan, AGuestLineAmongVirtualBoxsHidesNothingOfTheirs) {
  const std::string log = "00:00:01.0 VMMDev: Guest Log: VERR_SVM_IN_USE\n"
                          "00:00:02.0 PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY\n"
                          "00:00:03.0 VMMDev: Guest Log: Changing the VM state from 'A' to 'B'\n";
  VM_LOG_SCAN scan;
  scan.feed(log.data(), log.size());
  EXPECT_EQ(static_cast<uint32_t>(kVmLogHostOutOfMemory), scan.signs);
  EXPECT_FALSE(scan.take_change());
  EXPECT_EQ(static_cast<int64_t>(log.size()), scan.fed);
}

// A log read in pieces, cut at every byte: a line is judged whole, so a
// guest line cut before its mark is still the guest's, and a text cut in
// two is still found.
TEST(VmLogScan, PiecesCutAnywhereShowWhatTheWholeShows) {
  std::string log;
  for (const LINE_ROW& row : kLineRows) log += row.line + "\n";
  uint32_t whole = signs_of(log);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{4095}}) {
    SCOPED_TRACE(piece);
    VM_LOG_SCAN scan;
    for (size_t at = 0; at < log.size(); at += piece) {
      scan.feed(log.data() + at, std::min(piece, log.size() - at));
    }
    EXPECT_EQ(whole, scan.signs);
  }
  // Guest lines alone, a byte at a time: nothing.
  std::string guest;
  for (const LINE_ROW& row : kLineRows) {
    if (row.signs == 0) guest += row.line + "\n";
  }
  VM_LOG_SCAN scan;
  for (char c : guest) scan.feed(&c, 1);
  EXPECT_EQ(0u, scan.signs);
}

TEST(VmLogScan, ALineIsJudgedOnlyWhenItEnds) {
  VM_LOG_SCAN scan;
  const std::string part = "00:00:05.000000 Changing the VM state from 'RUNNING' to 'OFF'";
  scan.feed(part.data(), part.size());
  EXPECT_FALSE(scan.take_change());
  scan.feed("\n", 1);
  EXPECT_TRUE(scan.take_change());
  // Taken once; the sign stays.
  EXPECT_FALSE(scan.take_change());
  EXPECT_TRUE(scan.has(kVmLogStateChange));
  // Each later change line is a change again.
  const std::string again = part + "\n";
  scan.feed(again.data(), again.size());
  EXPECT_TRUE(scan.take_change());
}

TEST(VmLogScan, FinishJudgesTheLastLineWithoutItsLineEnd) {
  struct ROW {
    const char* name;
    std::string last;
    uint32_t signs;
  } rows[] = {
      {"VirtualBox's", "00:00:09.0 Power up failed (vrc=VERR_NO_MEMORY", kVmLogHostOutOfMemory},
      {"the guest's", "00:00:09.0 VMMDev: Guest Log: VERR_NO_MEMORY", 0},
      {"nothing", "", 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    VM_LOG_SCAN scan;
    const std::string log = "00:00:01.0 first\n" + row.last;
    scan.feed(log.data(), log.size());
    EXPECT_EQ(0u, scan.signs);
    scan.finish();
    EXPECT_EQ(row.signs, scan.signs);
  }
}

// Lines far longer than a segment: a text across a segment's end is
// found once; a guest line stays the guest's to its end.
TEST(VmLogScan, LongLinesAreExaminedASegmentAtATime) {
  const std::string text = "Changing the VM state from '";
  for (size_t cut = 1; cut < text.size(); cut += 3) {
    SCOPED_TRACE(cut);
    std::string line = "00:00:05.0 " + std::string(kVmLogSegmentSize - 11 - cut, 'x') + text + "A' to 'B'" +
                       std::string(3 * kVmLogSegmentSize, 'y') + "\n";
    VM_LOG_SCAN scan;
    scan.feed(line.data(), line.size());
    EXPECT_TRUE(scan.take_change());
    // Fed in pieces the segments end elsewhere; still one change.
    VM_LOG_SCAN pieces;
    int changes = 0;
    for (size_t at = 0; at < line.size(); at += 1000) {
      pieces.feed(line.data() + at, std::min<size_t>(1000, line.size() - at));
      if (pieces.take_change()) changes++;
    }
    EXPECT_EQ(1, changes);
  }
  // A text that a segment's overlap holds whole is not a second change.
  std::string line = "00:00:05.0 " + std::string(kVmLogSegmentSize - 40, 'x') + "Guru Meditation" +
                     std::string(2 * kVmLogSegmentSize, 'y');
  VM_LOG_SCAN scan;
  scan.feed(line.data(), kVmLogSegmentSize);
  EXPECT_TRUE(scan.take_change());
  scan.feed(line.data() + kVmLogSegmentSize, line.size() - kVmLogSegmentSize);
  scan.feed("\n", 1);
  EXPECT_FALSE(scan.take_change());

  std::string guest = "00:00:05.0 VMMDev: Guest Log: " + std::string(5 * kVmLogSegmentSize, 'z') +
                      "VERR_NO_MEMORY Guru Meditation\n00:00:06.0 after\n";
  EXPECT_EQ(0u, signs_of(guest));
}

TEST(VmLogScan, ResetForgetsTheLogBefore) {
  VM_LOG_SCAN scan;
  const std::string log = "00:00:01.0 rc=VERR_NO_MEMORY\n00:00:02.0 Changing the VM state from '";
  scan.feed(log.data(), log.size());
  ASSERT_TRUE(scan.has(kVmLogHostOutOfMemory));
  scan.reset();
  EXPECT_EQ(0u, scan.signs);
  EXPECT_EQ(0, scan.fed);
  // The new log's first line is not the old one's end.
  const std::string fresh = "A' to 'B'\n";
  scan.feed(fresh.data(), fresh.size());
  EXPECT_FALSE(scan.take_change());
}

TEST(VmLogScan, WhatIsHeldOfALineStaysBounded) {
  VM_LOG_SCAN scan;
  std::string block(1 << 16, 'q');
  for (int i = 0; i < 64; i++) {
    scan.feed(block.data(), block.size());
    EXPECT_LE(scan.pending.size(), kVmLogSegmentSize);
  }
}

}  // namespace
