// Whole-file writes into the shared folder: the file appears complete, no
// temporary is left, names stay inside the folder, a trickle-up never
// replaces one the host has not taken, the kit writes only into a mount it
// made, and failures to mount, write or unmount are reported.
#include "guest/share_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testlib/fake_clock.h"
#include "testlib/file_size_limit.h"
#include "testlib/temp_dir.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

// A mounter that records its calls and answers as told.
int mount_answer = 0;
int unmount_answer = 0;
int mounts = 0;
int unmounts = 0;
int fake_mount(const GUEST_OPTIONS&) {
  ++mounts;
  return mount_answer;
}
int fake_unmount(const std::string&) {
  ++unmounts;
  return unmount_answer;
}
const SHARE_MOUNTER kFakeMounter = {fake_mount, fake_unmount};

class ShareFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir.file("share").c_str(), 0755), 0);
    options.share = dir.file("share");
    options.queue = dir.file("queue");
    mount_answer = unmount_answer = mounts = unmounts = 0;
  }
  int write(const std::string& name, const std::string& body, PLACING placing) {
    error.clear();
    return write_share_file(options, name, body, placing, error);
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const std::string& e : entries(options.queue)) {
      if (e[0] != '.') out.push_back(e);
    }
    return out;
  }
  TEMP_DIR dir;
  GUEST_OPTIONS options;
  std::string error;
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock{&clock};
};

TEST_F(ShareFiles, WritesTheWholeBodyAndNoTemporary) {
  ASSERT_EQ(write("fraction_done", "line 1\nline 2\n", PLACING::REPLACE), 0) << error;
  EXPECT_EQ(dir.read("share/fraction_done"), "line 1\nline 2\n");
  // Replacing keeps one file with the new body.
  ASSERT_EQ(write("fraction_done", "2", PLACING::REPLACE), 0) << error;
  EXPECT_EQ(dir.read("share/fraction_done"), "2");
  EXPECT_EQ(entries(dir.file("share")), std::vector<std::string>{"fraction_done"});
  ASSERT_EQ(write("out/sub/done", "", PLACING::REPLACE), 0) << error;
  EXPECT_EQ(entries(dir.file("share/out/sub")), std::vector<std::string>{"done"});
}

TEST_F(ShareFiles, AReaderNeverSeesAFileCutShortOrRewritten) {
  ASSERT_EQ(write("fraction_done", "0.250000\n", PLACING::REPLACE), 0) << error;
  // The wrapper may be reading the old file while the new one is written:
  // it must keep reading the old one whole.
  int reader = open(dir.file("share/fraction_done").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(write("fraction_done", "0.500000\n", PLACING::REPLACE), 0) << error;
  char buf[32] = {};
  EXPECT_EQ(pread(reader, buf, sizeof buf - 1, 0), 9);
  EXPECT_STREQ(buf, "0.250000\n") << "the file was rewritten in place";
  close(reader);
  const std::string long_body(4096, 'x');
  {
    // A full disk cuts the write short: the name keeps its old whole file,
    // or stays absent.
    SCOPED_FILE_SIZE_LIMIT limit(100);
    EXPECT_EQ(write("fraction_done", long_body, PLACING::REPLACE), SHARE_WRITE_FAILED);
    EXPECT_EQ(write("trickle_up", long_body, PLACING::QUEUE), SHARE_WRITE_FAILED);
  }
  EXPECT_NE(error.find("trickle_up"), std::string::npos) << error;
  EXPECT_EQ(dir.read("share/fraction_done"), "0.500000\n");
  EXPECT_EQ(entries(dir.file("share")), std::vector<std::string>{"fraction_done"});
}

TEST_F(ShareFiles, ATrickleUpWaitsForTheHostToTakeTheLastOneOfItsName) {
  ASSERT_EQ(write("trickle_up", "A", PLACING::QUEUE), 0) << error;
  EXPECT_EQ(write("trickle_up", "B", PLACING::QUEUE), SHARE_QUEUED) << error;
  EXPECT_EQ(write("trickle_up", "C", PLACING::QUEUE), SHARE_QUEUED) << error;
  EXPECT_EQ(dir.read("share/trickle_up"), "A") << "a trickle-up the host had not taken was replaced";
  EXPECT_EQ(queued().size(), 2u);
  // Another name is not held up by it.
  ASSERT_EQ(write("other", "O", PLACING::QUEUE), 0) << error;
  // The host takes A; the next write of the kit, of any file, places B.
  ASSERT_EQ(unlink(dir.file("share/trickle_up").c_str()), 0);
  ASSERT_EQ(write("fraction_done", "0.5\n", PLACING::REPLACE), 0) << error;
  EXPECT_EQ(dir.read("share/trickle_up"), "B");
  EXPECT_EQ(queued().size(), 1u);
  // A new one of that name goes behind C.
  EXPECT_EQ(write("trickle_up", "D", PLACING::QUEUE), SHARE_QUEUED);
  ASSERT_EQ(unlink(dir.file("share/trickle_up").c_str()), 0);
  EXPECT_EQ(write("trickle_up", "E", PLACING::QUEUE), SHARE_QUEUED);
  EXPECT_EQ(dir.read("share/trickle_up"), "C");
  EXPECT_TRUE(clock.sleeps.empty()) << "waited without being asked to";
}

// A clock whose sleeps let the host take the trigger after a few looks.
struct HOST_TAKES_CLOCK : FAKE_CLOCK {
  void sleep_seconds(double seconds) override {
    FAKE_CLOCK::sleep_seconds(seconds);
    if (sleeps.size() == 3) unlink(path.c_str());
  }
  std::string path;
};

TEST_F(ShareFiles, WithAWaitTheTrickleUpIsPlacedOnceTheHostTookTheLastOne) {
  HOST_TAKES_CLOCK host_clock;
  host_clock.path = dir.file("share/trickle_up");
  SCOPED_CLOCK use_host_clock(&host_clock);
  options.wait = 10;
  ASSERT_EQ(write("trickle_up", "A", PLACING::QUEUE), 0) << error;
  ASSERT_EQ(write("trickle_up", "B", PLACING::QUEUE), 0) << error;
  EXPECT_EQ(dir.read("share/trickle_up"), "B");
  EXPECT_TRUE(queued().empty());
  // No host takes it now: queued once the wait is over.
  EXPECT_EQ(write("trickle_up", "C", PLACING::QUEUE), SHARE_QUEUED);
  EXPECT_EQ(dir.read("share/trickle_up"), "B");
}

TEST_F(ShareFiles, TheCompletionTriggerWaitsUntilNoTrickleUpIsQueued) {
  // The job ends soon after the completion trigger: a trickle-up still
  // queued then would never be placed.
  ASSERT_EQ(write("trickle_up", "A", PLACING::QUEUE), 0) << error;
  ASSERT_EQ(write("trickle_up", "B", PLACING::QUEUE), SHARE_QUEUED);
  EXPECT_EQ(write("job_done", "", PLACING::LAST), SHARE_QUEUE_PENDING);
  EXPECT_NE(error.find("1 trickle-up(s) still wait"), std::string::npos) << error;
  EXPECT_NE(access(dir.file("share/job_done").c_str(), F_OK), 0);
  // Given time, it goes once the host took A and B was placed.
  HOST_TAKES_CLOCK host_clock;
  host_clock.path = dir.file("share/trickle_up");
  SCOPED_CLOCK use_host_clock(&host_clock);
  options.wait = 10;
  ASSERT_EQ(write("job_done", "", PLACING::LAST), 0) << error;
  EXPECT_EQ(dir.read("share/trickle_up"), "B");
  EXPECT_EQ(access(dir.file("share/job_done").c_str(), F_OK), 0);
}

TEST_F(ShareFiles, NamesMustStayInsideTheFolder) {
  for (const char* name : {"", "/etc/passwd", "../escape", "a/../../b", "a//b", "a/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write(name, "x", PLACING::QUEUE), SHARE_BAD_NAME);
  }
  EXPECT_TRUE(entries(dir.file("share")).empty());
}

TEST_F(ShareFiles, WriteFailureIsReported) {
  // A file where the folder should be: root cannot write below it either.
  dir.write("plain", "");
  options.share = dir.file("plain");
  EXPECT_EQ(write("trigger", "x", PLACING::QUEUE), SHARE_WRITE_FAILED);
  EXPECT_NE(error.find("plain/trigger"), std::string::npos) << error;
}

TEST_F(ShareFiles, AQueueDirectoryThatCannotBeHadIsReported) {
  dir.write("not_a_directory", "");
  options.queue = dir.file("not_a_directory");
  EXPECT_EQ(write("trigger", "x", PLACING::QUEUE), SHARE_QUEUE_FAILED);
  EXPECT_NE(error.find("not_a_directory"), std::string::npos) << error;
  EXPECT_TRUE(entries(dir.file("share")).empty());
}

TEST_F(ShareFiles, MountFailureWritesNothing) {
  // No 9p transport offers this tag, with or without the right to mount.
  options.mount = SHARE_MOUNT::ninep;
  options.share = dir.file("mnt");
  options.share_tag = "corvane_no_such_tag";
  EXPECT_EQ(write("trigger", "x", PLACING::QUEUE), SHARE_MOUNT_FAILED);
  EXPECT_NE(error.find("mount corvane_no_such_tag on"), std::string::npos) << error;
  EXPECT_TRUE(entries(dir.file("mnt")).empty());
}

TEST_F(ShareFiles, AMountSomeoneElseHoldsIsNeverWrittenInto) {
  options.mount = SHARE_MOUNT::vboxsf;
  mount_answer = EBUSY;
  EXPECT_EQ(write_share_file(options, "trigger", "x", PLACING::QUEUE, error, kFakeMounter), SHARE_MOUNT_FAILED);
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  EXPECT_TRUE(entries(dir.file("share")).empty()) << "a file went into a mount the kit did not make";
  EXPECT_EQ(unmounts, 0) << "the kit unmounted what it did not mount";
}

TEST_F(ShareFiles, EachMountIsUndoneAndAFailedUnmountIsReported) {
  options.mount = SHARE_MOUNT::ninep;
  ASSERT_EQ(write_share_file(options, "trigger", "x", PLACING::QUEUE, error, kFakeMounter), 0) << error;
  EXPECT_EQ(mounts, 1);
  EXPECT_EQ(unmounts, 1);
  unmount_answer = EBUSY;
  EXPECT_EQ(write_share_file(options, "fraction_done", "1\n", PLACING::REPLACE, error, kFakeMounter),
            SHARE_UNMOUNT_FAILED);
  EXPECT_NE(error.find("umount " + options.share), std::string::npos) << error;
  EXPECT_EQ(dir.read("share/fraction_done"), "1\n");
}

}  // namespace
