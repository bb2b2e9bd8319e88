// The saved-machine file with its damage cases, and the save of a running
// guest through a scripted monitor: retries while the guest holds its
// shared folder mounted, the disk-only fallback.
#include "qemu/saved_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testlib/fake_qmp_channel.h"
#include "testlib/temp_dir.h"

namespace {

// --- saving a guest through a scripted monitor

void no_nap(double) {}

// The path QEMU's migration appends to, from the migrate command's line.
std::string migration_target(const std::string& line) {
  std::string uri = json_string_member(line, "uri");
  size_t a = uri.find('\'');
  size_t b = uri.rfind('\'');
  // The uri reads exec:cat >> 'path', and the text between the first and last quote is the path.
  // With no quote, or a single one that is both first and last, the result is empty.
  return a == std::string::npos || b <= a ? "" : uri.substr(a + 1, b - a - 1);
}

// Ties a scripted monitor to real files: the command hook plays QEMU's part by appending to the
// temporary, so the tests can check the finished file as well as the commands sent.
class SaveGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length of 18 is 4 signature bytes plus 14 of text, and the disk_size checks below expect
    // it.
    dir.write("overlay.qcow2", std::string("QFI\xfb overlay bytes", 18));
    policy.nap = no_nap;
    policy.attempts = 5;
    // QEMU appends its memory image where the migrate command says.
    fake.on_command = [this](const std::string& command, const std::string& line) {
      // The hook does not look at the reply, so a refused migrate appends too and leaves stray
      // bytes for the next attempt to clear.
      if (command != "migrate" || !migrate_writes) return;
      std::ofstream out(migration_target(line), std::ios::app | std::ios::binary);
      out << "RAM-STREAM";
    };
  }
  // No handshake takes place here, so fake.commands holds just what the save sends.
  int save(std::string& note) {
    QMP_CLIENT qmp(fake);
    fake.inbox.clear();
    return save_stopped_guest(qmp, dir.file("overlay.qcow2"), dir.file("state.sav"), policy, note);
  }
  std::string blocked =
      "{\"error\": {\"class\": \"GenericError\", \"desc\": \"Migration is disabled when VirtFS export path "
      "'/slot/shared' is mounted in the guest using mount_tag 'shared'\"}}";
  TEMP_DIR dir;
  FAKE_QMP_CHANNEL fake;
  SAVE_POLICY policy;
  bool migrate_writes = true;
};

TEST_F(SaveGuest, MemoryAndDiskGoIntoOneFile) {
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"active\"}}", "{\"return\": {\"status\": \"completed\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_WITH_RAM) << note;
  EXPECT_EQ(fake.commands, (std::vector<std::string>{"migrate", "query-migrate", "query-migrate"}));
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_TRUE(st.has_ram);
  EXPECT_EQ(st.disk_size, 18);
  std::string bytes = dir.read("state.sav");
  EXPECT_EQ(bytes.substr(static_cast<size_t>(st.ram_offset)), "RAM-STREAM");
  ASSERT_EQ(extract_saved_disk(dir.file("state.sav"), st, dir.file("back.qcow2")), 0);
  EXPECT_EQ(dir.read("back.qcow2"), dir.read("overlay.qcow2"));
  EXPECT_NE(access(dir.file("state.sav.tmp").c_str(), F_OK), 0);
}

TEST_F(SaveGuest, MountedSharedFolderIsWaitedOut) {
  // Two refusals and one success use three of the five attempts, with a cont and a stop before the
  // second and third.
  fake.reply("migrate", {blocked, blocked, "{\"return\": {}}"});
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"completed\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_WITH_RAM) << note;
  // The guest runs between attempts, and stands again for each one.
  EXPECT_EQ(fake.commands, (std::vector<std::string>{"migrate", "cont", "stop", "migrate", "cont", "stop", "migrate",
                                                     "query-migrate"}));
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  // Only the last attempt's memory is in the file.
  EXPECT_EQ(dir.read("state.sav").substr(static_cast<size_t>(st.ram_offset)), "RAM-STREAM");
}

TEST_F(SaveGuest, FolderThatStaysMountedGivesADiskOnlySave) {
  fake.reply("migrate", {blocked});
  migrate_writes = false;
  std::string note;
  ASSERT_EQ(save(note), SAVE_DISK_ONLY);
  EXPECT_NE(note.find("VirtFS export path '/slot/shared'"), std::string::npos) << note;
  // The count is policy.attempts from SetUp; the one refusal scripted above answers them all.
  EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "migrate"), 5);
  EXPECT_EQ(fake.commands.back(), "migrate") << "the guest must be left standing";
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_FALSE(st.has_ram);
  EXPECT_EQ(st.disk_size, 18);
}

TEST_F(SaveGuest, FailedMigrationGivesADiskOnlySave) {
  // The hook has appended RAM-STREAM by the time the failure is reported, so the fallback must
  // rewrite the temporary with ram=0 rather than rename it as it is.
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"failed\", \"error-desc\": \"cat: write error\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_DISK_ONLY);
  EXPECT_EQ(note, "the migration ended failed: cat: write error");
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_FALSE(st.has_ram) << "a broken memory image must not be loaded";
}

TEST_F(SaveGuest, VanishedMonitorSavesNothing) {
  fake.gone = true;
  std::string note;
  // The first migrate already fails with QMP_IO, which removes the temporary and gives up at once
  // instead of falling back to a disk-only save.
  EXPECT_EQ(save(note), SAVE_FAILED);
  EXPECT_NE(access(dir.file("state.sav").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.file("state.sav.tmp").c_str(), F_OK), 0);
}

TEST(SavedState, FilesThatAreNotSavedMachinesAreRefused) {
  TEMP_DIR dir;
  // Spelled out by hand to pin the format independently of the writer: a 64-byte header, 4 bytes
  // of disk and 3 of memory, 71 in all, so the memory starts at 68.
  std::string good = "CORVANE-QEMU-STATE disk=00000000000000000004 ram=1";
  good.resize(63, ' ');
  good += "\nDISKRAM";
  dir.write("good.sav", good);
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("good.sav"), st), 0);
  EXPECT_EQ(st.ram_offset, 68);
  // Each row fails a different check: disk_beyond_end, for one, claims 9999 bytes of disk in a
  // 71-byte file, and short stops before the header is complete.
  struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      // The simulated VM's saved state.
      {"simulated", "saved state of tarvo_job\n"},
      {"short", good.substr(0, 40)},
      {"disk_beyond_end", std::string(good).replace(25, 20, "00000000000000009999")},
      {"bad_flag", std::string(good).replace(50, 1, "2")},
      {"other_magic", std::string(good).replace(0, 6, "QEMUXX")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write(row.name, row.bytes);
    SAVED_STATE damaged;
    EXPECT_EQ(read_saved_state(dir.file(row.name), damaged), -1);
  }
  // A file cut after the disk has no memory image to load.
  dir.write("no_ram.sav", good.substr(0, 68));
  // The header still says ram=1, but the 68 bytes end where the memory would start, so has_ram
  // turns false while the file stays readable.
  ASSERT_EQ(read_saved_state(dir.file("no_ram.sav"), st), 0);
  EXPECT_FALSE(st.has_ram);
}

}  // namespace
