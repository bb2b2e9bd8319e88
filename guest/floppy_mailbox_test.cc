// The guest's end of the floppy channel against the wrapper's end on one
// image file: messages each way, the wait for a late message, and devices
// that are missing or unusable.
#include "guest/floppy_mailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "floppyio/floppyio.h"
#include "testlib/temp_dir.h"

namespace {

// The tests run the guest's two functions and the host-side FloppyIO on one image file in a
// temporary directory, made new for each test. The two ends share nothing but that file, so
// results are checked by reading its bytes or by opening a second FloppyIO on it. The cases for
// missing and unusable devices use other paths in the same directory.
class FloppyMailbox : public ::testing::Test {
 protected:
  std::string image() const { return dir.file("floppy.img"); }
  // The wrapper creates the image (zeroed) before the guest starts.
  void SetUp() override { host.reset(new FloppyIO(image(), 0)); }
  TEMP_DIR dir;
  // Members are destroyed in reverse order, so the channel goes before the directory that holds
  // its image.
  std::unique_ptr<FloppyIO> host;
  std::string text, error;
};

TEST_F(FloppyMailbox, TakesTheHostsMessageAndLowersItsFlag) {
  ASSERT_EQ(host->send("TARVO_USERID=42\n"), 16);
  ASSERT_EQ(receive_host_message(image(), 0, text, error), 0) << error;
  EXPECT_EQ(text, "TARVO_USERID=42\n");
  std::string bytes = dir.read("floppy.img");
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kFloppyImageSize));
  // Receiving has to clear this flag byte in the image itself, because the host reads it from
  // there.
  EXPECT_EQ(bytes[kFloppyImageSize - 2], 0) << "the host would see its message as unread";
  // Taken once: a second look finds nothing new.
  EXPECT_EQ(receive_host_message(image(), 0, text, error), MAILBOX_EMPTY);
}

TEST_F(FloppyMailbox, NothingSentIsEmptyAndLeavesTheImageAlone) {
  EXPECT_EQ(receive_host_message(image(), 0, text, error), MAILBOX_EMPTY);
  // Comparing the whole image shows that a look which finds nothing writes nothing either.
  EXPECT_EQ(dir.read("floppy.img"), std::string(kFloppyImageSize, '\0'));
}

TEST_F(FloppyMailbox, WaitsForAMessageThatComesLate) {
  std::thread late([this] {
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    FloppyIO h(image(), F_NOCREATE | F_KEEP_IMAGE);
    h.send("late");
  });
  int rc = receive_host_message(image(), 10, text, error);
  // Join before the assertion: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the process.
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
  EXPECT_EQ(receive_host_message(missing, 0, text, error), MAILBOX_NO_DEVICE);
  EXPECT_NE(error.find("no such floppy device"), std::string::npos) << error;
  EXPECT_EQ(send_host_message(missing, "x", error), MAILBOX_NO_DEVICE);
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0) << "a guest without a floppy drive got a file in /dev";
}

TEST_F(FloppyMailbox, UnusableDeviceFailsWithTheChannelsText) {
  std::string folder = dir.file("not_a_device");
  // A directory exists, so this gets past the missing-device case and fails as a channel error.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(receive_host_message(folder, 0, text, error), MAILBOX_CHANNEL);
  EXPECT_NE(error.find("floppy I/O file"), std::string::npos) << error;
  // Without this, text left by the receive call could satisfy the last check.
  error.clear();
  EXPECT_EQ(send_host_message(folder, "x", error), MAILBOX_CHANNEL);
  EXPECT_FALSE(error.empty());
}

}  // namespace
