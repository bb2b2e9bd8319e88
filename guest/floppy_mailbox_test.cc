// The guest's end of the floppy channel against the wrapper's end on one
// image file: messages each way, the wait for a late message, and devices
// that are missing or unusable.
#include "guest/floppy_mailbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <thread>

#include "floppyio/floppyio.h"
#include "testlib/temp_dir.h"

namespace {

// Both ends of the channel run here on one image file in a temporary directory: a FloppyIO plays
// the host, while the guest functions open the same path themselves. The tests judge the outcome
// by return code, by text and by the guest's control byte, read straight from the file. A cache
// drop that records this byte, and can be told to fail, stands in for the real one where the order
// of steps matters.
class FloppyMailbox : public ::testing::Test {
 protected:
  std::string image() const { return dir.file("floppy.img"); }
  // The wrapper creates the image (zeroed) before the guest starts.
  void SetUp() override { host.reset(new FloppyIO(image(), 0)); }
  // Declared before host, so the FloppyIO on the image is destroyed before the directory object.
  TEMP_DIR dir;
  std::unique_ptr<FloppyIO> host;
  std::string text, error;
  KEEP_MESSAGE keep_all = [](const std::string&, std::string&) { return 0; };
};

// The control byte the host raises for the guest.
char guest_flag(const std::string& image) {
  int fd = open(image.c_str(), O_RDONLY);
  // Stays -1 when the file can't be opened or read, which differs from both lowered (0) and raised
  // (1).
  char flag = -1;
  if (fd >= 0) {
    if (pread(fd, &flag, 1, kFloppyImageSize - 2) != 1) flag = -1;
    close(fd);
  }
  return flag;
}

// Returns void because the ASSERT macros leave the function with a bare return; a failure here
// ends this helper, not the calling test.
void set_guest_flag(const std::string& image, char flag) {
  int fd = open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, pwrite(fd, &flag, 1, kFloppyImageSize - 2));
  close(fd);
}

// A cache drop that records the guest's control byte each time it runs.
std::vector<int> flags_at_drops;
// How many drops succeed before the rest fail; a negative value lets them all through. With 1, the
// first drop passes (1 > 1 is false) and the second fails (2 > 1).
int fail_drops_from = -1;
int recording_drop(const std::string& device) {
  // Recorded before the drop and before any made-up failure, so failed drops are listed too.
  flags_at_drops.push_back(guest_flag(device));
  if (fail_drops_from >= 0 && static_cast<int>(flags_at_drops.size()) > fail_drops_from) {
    errno = EIO;
    return -1;
  }
  return drop_device_cache(device);
}

TEST_F(FloppyMailbox, TakesTheHostsMessageAndLowersItsFlag) {
  ASSERT_EQ(host->send("TARVO_USERID=42\n"), 16);
  // A wait of 0 still looks once, since the flag is tested before the deadline.
  ASSERT_EQ(receive_host_message(image(), 0, keep_all, text, error), 0) << error;
  EXPECT_EQ(text, "TARVO_USERID=42\n");
  std::string bytes = dir.read("floppy.img");
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kFloppyImageSize));
  EXPECT_EQ(bytes[kFloppyImageSize - 2], 0) << "the host would see its message as unread";
  // Taken once: a second look finds nothing new.
  EXPECT_EQ(receive_host_message(image(), 0, keep_all, text, error), MAILBOX_EMPTY);
}

TEST_F(FloppyMailbox, NothingSentIsEmptyAndLeavesTheImageAlone) {
  EXPECT_EQ(receive_host_message(image(), 0, keep_all, text, error), MAILBOX_EMPTY);
  EXPECT_EQ(dir.read("floppy.img"), std::string(kFloppyImageSize, '\0'));
}

TEST_F(FloppyMailbox, WaitsForAMessageThatComesLate) {
  std::thread late([this] {
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    // F_KEEP_IMAGE keeps this second host handle from clearing the image the guest is already
    // polling.
    FloppyIO h(image(), F_NOCREATE | F_KEEP_IMAGE);
    h.send("late");
  });
  int rc = receive_host_message(image(), 10, keep_all, text, error);
  // Joined before the assertion, because leaving the test with a joinable thread would terminate
  // the program.
  late.join();
  ASSERT_EQ(rc, 0) << error;
  EXPECT_EQ(text, "late");
}

TEST_F(FloppyMailbox, ReplyReachesTheHost) {
  ASSERT_EQ(send_host_message(image(), "result=ok", error), 0) << error;
  FloppyIO h(image(), F_NOCREATE | F_KEEP_IMAGE);
  std::string got;
  ASSERT_EQ(h.receive(got), 9);
  EXPECT_EQ(got, "result=ok");
}

TEST_F(FloppyMailbox, MissingDeviceIsReportedAndNotCreated) {
  std::string missing = dir.file("fd0");
  EXPECT_EQ(receive_host_message(missing, 0, keep_all, text, error), MAILBOX_NO_DEVICE);
  EXPECT_NE(error.find("no such floppy device"), std::string::npos) << error;
  EXPECT_EQ(send_host_message(missing, "x", error), MAILBOX_NO_DEVICE);
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0) << "a guest without a floppy drive got a file in /dev";
}

TEST_F(FloppyMailbox, UnusableDeviceFailsWithTheChannelsText) {
  // A directory passes the existence check, so receiving gets as far as opening the channel.
  // Sending fails earlier, in the cache drop, hence the looser check on its text.
  std::string folder = dir.file("not_a_device");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(receive_host_message(folder, 0, keep_all, text, error), MAILBOX_CHANNEL);
  EXPECT_NE(error.find("floppy I/O file"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(send_host_message(folder, "x", error), MAILBOX_CHANNEL);
  EXPECT_FALSE(error.empty());
}

TEST_F(FloppyMailbox, AMessageLeavesTheFloppyOnlyOnceItIsKept) {
  ASSERT_EQ(host->send("TARVO_USERID=42\n"), 16);
  KEEP_MESSAGE refuse = [](const std::string&, std::string& e) {
    e = "keep failed";
    return -1;
  };
  // The refusal returns before the message is taken, so the second receive below finds it again.
  EXPECT_EQ(receive_host_message(image(), 0, refuse, text, error), MAILBOX_NOT_KEPT);
  EXPECT_EQ(error, "keep failed");
  EXPECT_EQ(guest_flag(image()), 1) << "the message was taken off without being kept";
  std::string kept;
  KEEP_MESSAGE keep = [&kept](const std::string& t, std::string&) {
    kept = t;
    return 0;
  };
  ASSERT_EQ(receive_host_message(image(), 0, keep, text, error), 0) << error;
  EXPECT_EQ(kept, "TARVO_USERID=42\n");
  EXPECT_EQ(guest_flag(image()), 0);
}

TEST_F(FloppyMailbox, OnlyTheRaisedFlagsOwnValueIsAMessage) {
  host->send("half written");
  for (char flag : {static_cast<char>(2), static_cast<char>(0xFF), static_cast<char>(0x31)}) {
    SCOPED_TRACE(static_cast<int>(flag));
    // Overwrites the 1 that send raised; the message itself stays in place, so only the flag's
    // value can make the result empty.
    set_guest_flag(image(), flag);
    EXPECT_EQ(receive_host_message(image(), 0, keep_all, text, error), MAILBOX_EMPTY);
    EXPECT_EQ(guest_flag(image()), flag) << "a byte the host never raised was taken as its flag";
  }
}

TEST_F(FloppyMailbox, TheTakingIsPushedToTheDriveAfterTheFlagIsLowered) {
  host->send("message");
  flags_at_drops.clear();
  fail_drops_from = -1;
  ASSERT_EQ(receive_host_message(image(), 0, keep_all, text, error, recording_drop), 0) << error;
  ASSERT_FALSE(flags_at_drops.empty());
  EXPECT_EQ(flags_at_drops.front(), 1) << "the flag was read without a drop of the cache first";
  EXPECT_EQ(flags_at_drops.back(), 0) << "the lowered flag was never pushed to the drive";
  // A drop that fails once the message is taken is reported.
  host->send("message");
  flags_at_drops.clear();
  // The drop before the look succeeds and the one after the taking fails.
  fail_drops_from = 1;
  EXPECT_EQ(receive_host_message(image(), 0, keep_all, text, error, recording_drop), MAILBOX_CHANNEL);
  EXPECT_NE(error.find("may not show it"), std::string::npos) << error;
  fail_drops_from = -1;
}

}  // namespace
