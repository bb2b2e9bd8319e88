// Tests of the floppy-image channel: the bytes each side puts on the image,
// the two views talking to each other, waits on the fake clock, sticky
// errors with their texts, exceptions, and images damaged between writer and
// reader.
#include "floppyio/floppyio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/file_open.h"
#include "testlib/fake_clock.h"
#include "testlib/file_size_limit.h"
#include "testlib/temp_dir.h"

namespace {

// Runs FloppyIO against files in a temporary directory and compares return codes, error texts and
// raw image bytes with fixed expectations. Every test uses the FloppyIOTest fixture, which puts a
// fake clock in place before any channel is built, so a five-second wait costs no real time. The
// other side is played either by a second channel on the same path or by damage(), which pokes
// bytes straight into the file. Order matters in both cases: a channel opened without F_NOCREATE
// and F_KEEP_IMAGE wipes the image, so it must be built before bytes are planted or a second view
// is opened.
const int kHostOut = 0;
const int kHostIn = 14335;
// The two areas of 14335 bytes fill offsets 0 to 28669, so the flag bytes are the last two of the
// 28672. The names are from the host's side: the guest sends through kHostIn and raises
// kHostInControl.
const int kHostOutControl = 28670;
const int kHostInControl = 28671;

// Overwrites bytes of a file in place, as a misbehaving peer or a damaged
// disk would.
void damage(const std::string& path, long offset, const std::string& bytes) {
  // Opening with both in and out keeps the existing content; out alone would truncate the file. It
  // also means the file must already exist. The destructor flushes and closes the stream, so the
  // bytes are in the file once the helper returns.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // A failed assertion here leaves only this helper; the calling test carries on with the bytes
  // unchanged.
  ASSERT_TRUE(f.is_open()) << path;
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Builds a full-size image of zeros with the given bytes laid over it. The size stays at
// kFloppyImageSize only while offset plus length fits inside; a longer piece would make the string
// grow.
std::string image_with(long offset, const std::string& bytes) {
  std::string image(kFloppyImageSize, '\0');
  image.replace(static_cast<size_t>(offset), bytes.size(), bytes);
  return image;
}

// A fake clock that lets the peer act while the channel waits: on_sleep runs
// after each sleep with the number of sleeps so far.
struct PEER_CLOCK : FAKE_CLOCK {
  void sleep_seconds(double seconds) override {
    // The base call comes first, so the sleep is already on record and the time has moved when the
    // peer acts.
    FAKE_CLOCK::sleep_seconds(seconds);
    ++count;
    if (on_sleep) on_sleep(count);
  }
  // May be empty, in which case sleeps are only counted. Code run from here is inside the
  // channel's wait, so it must not wait on the same clock itself, or it would call itself again.
  std::function<void(int)> on_sleep;
  int count = 0;
};

// The test framework builds a fresh fixture for each test, so no image or clock state carries over
// between tests. Rows inside one test do share the directory and the path, which is why table
// tests reopen, rewrite or unlink the image for each row.
class FloppyIOTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("floppy.img"); }
  // Goes to the file on each call and not through a channel, so it shows what the other side would
  // see at that moment. A string taken from it is a snapshot and must be fetched again after the
  // next operation.
  std::string image() const { return dir.read("floppy.img"); }

  TEMP_DIR dir;
  // Declared before use_clock, which holds its address: members are destroyed in reverse order, so
  // the clock outlives the object that points to it.
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock{&clock};
};

TEST_F(FloppyIOTest, NewChannelLeavesExactlyAZeroedImage) {
  // An older, longer image with content must not survive.
  dir.write("floppy.img", std::string(40000, '\xaa'));
  {
    // Flags of 0 ask for a new image. The old file has 40000 bytes against 28672, so overwriting
    // without truncating would show up as a wrong length.
    FloppyIO fio(path(), 0);
    ASSERT_TRUE(fio.ready()) << fio.error_text;
    EXPECT_EQ(0, fio.error_code);
    EXPECT_EQ("", fio.error_text);
    // Visible to the guest while the channel is open.
    EXPECT_EQ(std::string(kFloppyImageSize, '\0'), image());
  }
  // Compared again after the channel is gone, because closing must not change the image either.
  EXPECT_EQ(std::string(kFloppyImageSize, '\0'), image());
}

// The guest row is the host row with the two areas and the two flags exchanged. Both sides have to
// agree on this, since one side's output offset is where the other side reads.
TEST_F(FloppyIOTest, LayoutOfBothViews) {
  struct ROW {
    const char* name;
    int flags;
    int output_offset, input_offset, output_control, input_control;
  } rows[] = {
      {"host", 0, 0, 14335, 28670, 28671},
      {"guest", F_GUEST_LAYOUT, 14335, 0, 28671, 28670},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FloppyIO fio(path(), row.flags);
    ASSERT_TRUE(fio.ready());
    EXPECT_EQ(28672, fio.image_size);
    EXPECT_EQ(14335, fio.output_size);
    EXPECT_EQ(14335, fio.input_size);
    EXPECT_EQ(row.output_offset, fio.output_offset);
    EXPECT_EQ(row.input_offset, fio.input_offset);
    EXPECT_EQ(row.output_control, fio.output_control_offset);
    EXPECT_EQ(row.input_control, fio.input_control_offset);
    EXPECT_FALSE(fio.synchronised);
    // The timeout tests below count on this default of five seconds.
    EXPECT_EQ(5, fio.sync_timeout);
    EXPECT_FALSE(fio.use_exceptions);
  }
}

// One byte of the 14335-byte area is kept for the terminating zero, so 14334 characters is the
// most that can be sent. Longer text is cut and is not an error: 20000 characters return 14334 and
// the channel stays ready.
TEST_F(FloppyIOTest, SendWritesTheZeroPaddedAreaAndRaisesTheFlag) {
  struct ROW {
    const char* name;
    size_t length;
    int sent;
  } rows[] = {
      {"three letters", 3, 3},
      {"empty", 0, 0},
      {"one below the limit", 14333, 14333},
      {"at the limit", 14334, 14334},
      {"one over the limit", 14335, 14334},
      {"far over the limit", 20000, 14334},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text(row.length, 'x');
    // A running alphabet makes shifted or reordered bytes visible, which a run of one letter would
    // hide.
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
    FloppyIO fio(path(), 0);
    ASSERT_EQ(row.sent, fio.send(text));
    EXPECT_TRUE(fio.ready());

    // The whole image is compared, so a stray byte in the peer's area or in its flag fails the row
    // as well. Opening with flags 0 has cleared the previous row's text, so the expectation can
    // start from zeros.
    std::string expected(kFloppyImageSize, '\0');
    expected.replace(0, static_cast<size_t>(row.sent), text, 0, static_cast<size_t>(row.sent));
    expected[kHostOutControl] = 1;
    EXPECT_EQ(expected, image());
  }
}

TEST_F(FloppyIOTest, SendOfAbcIsThreeBytesThenZeros) {
  FloppyIO fio(path(), 0);
  EXPECT_EQ(3, fio.send("abc"));
  std::string img = image();
  ASSERT_EQ(static_cast<size_t>(kFloppyImageSize), img.size());
  EXPECT_EQ("abc", img.substr(0, 3));
  // The rest of the area after the text: 14335 - 3 = 14332 bytes.
  EXPECT_EQ(std::string(14332, '\0'), img.substr(3, 14332));
  EXPECT_EQ(1, img[kHostOutControl]);
  EXPECT_EQ(0, img[kHostInControl]);
}

// The return value is the length up to the first zero, or the full area when there is none. The
// last row therefore yields 14335, one more than send() can deliver, and the reader must stop at
// the area's end without relying on a terminator.
TEST_F(FloppyIOTest, ReceiveTakesThePeersTextAndLowersItsFlag) {
  struct ROW {
    const char* name;
    std::string area;  // bytes the peer left at the start of the input area
    std::string text;
  } rows[] = {
      {"short text", std::string("xyz"), "xyz"},
      {"empty area", std::string(), ""},
      {"stops at the first zero", std::string("ab\0cd", 5), "ab"},
      {"longest text", std::string(14334, 'q'), std::string(14334, 'q')},
      // A peer that filled the area to the last byte without a terminator.
      {"no terminator", std::string(14335, 'r'), std::string(14335, 'r')},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FloppyIO fio(path(), 0);
    ASSERT_TRUE(fio.ready());
    // Planted after the channel is built, because opening with flags 0 zeroes the image.
    damage(path(), kHostIn, row.area);
    damage(path(), kHostInControl, std::string(1, '\1'));

    // Old content in the caller's string shows that a successful receive replaces it, even with an
    // empty text.
    std::string text = "left over";
    EXPECT_EQ(static_cast<int>(row.text.size()), fio.receive(text));
    EXPECT_EQ(row.text, text);
    std::string img = image();
    EXPECT_EQ(0, img[kHostInControl]);
    // The area itself is the peer's and stays as it was.
    EXPECT_EQ(row.area, img.substr(kHostIn, row.area.size()));
  }
}

TEST_F(FloppyIOTest, GuestViewSwapsAreasAndFlags) {
  FloppyIO guest(path(), F_GUEST_LAYOUT);
  ASSERT_EQ(3, guest.send("abc"));
  std::string img = image();
  EXPECT_EQ("abc", img.substr(kHostIn, 3));
  EXPECT_EQ(std::string(3, '\0'), img.substr(kHostOut, 3));
  EXPECT_EQ(1, img[kHostInControl]);
  EXPECT_EQ(0, img[kHostOutControl]);

  // No terminator is written here; the nine bytes are ended by the zeros left from opening the
  // image.
  damage(path(), kHostOut, "from host");
  damage(path(), kHostOutControl, std::string(1, '\1'));
  std::string text;
  EXPECT_EQ(9, guest.receive(text));
  EXPECT_EQ("from host", text);
  img = image();
  EXPECT_EQ(0, img[kHostOutControl]);
  // The guest's own message is still waiting for the host.
  EXPECT_EQ(1, img[kHostInControl]);
}

TEST_F(FloppyIOTest, HostAndGuestOnOneImageTalk) {
  // The host has to come first: it truncates and zeroes the file, while the guest opens the result
  // and keeps it.
  FloppyIO host(path(), 0);
  // Both spellings of the flags name the same bits.
  FloppyIO guest(path(), FloppyIO::F_GUEST_LAYOUT | FloppyIO::F_NOCREATE | F_KEEP_IMAGE);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(guest.ready());

  std::string text;
  // The 16 characters of the tag plus the newline make 17, so the newline counts as part of the
  // message.
  ASSERT_EQ(17, host.send("<app_init_data/>\n"));
  ASSERT_EQ(17, guest.receive(text));
  EXPECT_EQ("<app_init_data/>\n", text);
  EXPECT_EQ(0, image()[kHostOutControl]);

  ASSERT_EQ(2, guest.send("ok"));
  ASSERT_EQ(2, host.receive(text));
  EXPECT_EQ("ok", text);
  EXPECT_EQ(0, image()[kHostInControl]);

  // A shorter second message leaves nothing of the first behind.
  ASSERT_EQ(1, host.send("z"));
  ASSERT_EQ(1, guest.receive(text));
  EXPECT_EQ("z", text);
  // Neither channel has F_WAIT_SYNC, so send and receive go ahead without looking for the peer and
  // never sleep.
  EXPECT_TRUE(clock.sleeps.empty());
}

// A synchronised send returns once the peer has lowered the flag, and a synchronised receive
// returns once the flag is up. In both cases the flag is polled every quarter of a second.
TEST_F(FloppyIOTest, SynchronisedEndsWaitForEachOther) {
  PEER_CLOCK peer_clock;
  SCOPED_CLOCK use_peer(&peer_clock);
  FloppyIO host(path(), F_WAIT_SYNC);
  FloppyIO guest(path(), F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE | F_WAIT_SYNC);
  ASSERT_TRUE(host.synchronised);

  // The guest takes the message while the host is on its third poll.
  std::string got;
  // A separate view without F_WAIT_SYNC, because it is called from inside the host's sleep and
  // must not start a wait of its own.
  FloppyIO plain_guest(path(), F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE);
  peer_clock.on_sleep = [&](int n) {
    if (n == 3) plain_guest.receive(got);
  };
  EXPECT_EQ(5, host.send("hello"));
  EXPECT_EQ("hello", got);
  EXPECT_EQ(3, peer_clock.count);
  for (double s : peer_clock.sleeps) EXPECT_DOUBLE_EQ(0.25, s);

  // A flag that is already up is taken without waiting.
  peer_clock.on_sleep = nullptr;
  // The length 6 is given so that the terminating zero is written too; a plain literal would stop
  // before it.
  damage(path(), kHostOut, std::string("again\0", 6));
  damage(path(), kHostOutControl, std::string(1, '\1'));
  std::string text;
  EXPECT_EQ(5, guest.receive(text));
  EXPECT_EQ("again", text);
  // Still 3, the count left by the send above: the receive added no sleep.
  EXPECT_EQ(3, peer_clock.count);
}

TEST_F(FloppyIOTest, ZeroTimeoutWaitsWithoutLimit) {
  PEER_CLOCK peer_clock;
  SCOPED_CLOCK use_peer(&peer_clock);
  FloppyIO host(path(), F_WAIT_SYNC);
  host.sync_timeout = 0;
  // Far past the usual five seconds.
  peer_clock.on_sleep = [&](int n) {
    // Only the flag is lowered and nobody reads the text, which is enough to end the wait. At a
    // quarter of a second per poll, 400 sleeps come to 100 seconds.
    if (n == 400) damage(path(), kHostOutControl, std::string(1, '\0'));
  };
  EXPECT_EQ(2, host.send("hi"));
  EXPECT_EQ(400, peer_clock.count);
  EXPECT_TRUE(host.ready());
}

// Nobody answers in either row. Twenty polls of 0.25 seconds make the five-second limit, and the
// upper bound of 5.5 leaves room for two more, so the test does not fix exactly when the limit is
// compared.
TEST_F(FloppyIOTest, SynchronisedWaitTimesOutAndReturns) {
  struct ROW {
    const char* name;
    bool sending;
  } rows[] = {{"send", true}, {"receive", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own clock, so the time waited is measured from the same start value.
    FAKE_CLOCK c;
    SCOPED_CLOCK use(&c);
    FloppyIO fio(path(), F_WAIT_SYNC);
    std::string text;
    int rc = row.sending ? fio.send("abc") : fio.receive(text);
    EXPECT_EQ(FIO_ERR_SYNC_TIMEOUT, rc);
    EXPECT_EQ(FIO_ERR_SYNC_TIMEOUT, fio.error_code);
    EXPECT_EQ("Timed-out while waiting for sync!", fio.error_text);
    EXPECT_FALSE(fio.ready());
    double waited = c.now - 1700000000.0;
    EXPECT_GE(waited, 5.0);
    EXPECT_LE(waited, 5.5);
    if (row.sending) {
      // The message was delivered; only the answer is missing.
      EXPECT_EQ(1, image()[kHostOutControl]);
    }
  }
}

// Here the flag is nonzero but not 1. The reader has to go on waiting until it times out, and must
// touch neither the caller's string nor the flag byte.
TEST_F(FloppyIOTest, PeerFlagWithAStrangeValueIsNotAMessage) {
  FloppyIO fio(path(), F_WAIT_SYNC);
  damage(path(), kHostIn, "junk");
  damage(path(), kHostInControl, std::string(1, '\xff'));
  std::string text = "kept";
  EXPECT_EQ(FIO_ERR_SYNC_TIMEOUT, fio.receive(text));
  EXPECT_EQ("kept", text);
  EXPECT_EQ('\xff', image()[kHostInControl]);
}

// Each refused call wraps the text already stored, so the history grows by one level per call:
// send, receive and reset leave three levels around the creation error. The code does not nest and
// is simply FIO_ERR_NOT_READY each time.
TEST_F(FloppyIOTest, FailedCreationIsStickyAndErrorTextsNest) {
  std::string missing = dir.file("no/such/dir/floppy.img");
  FloppyIO fio(missing, 0);
  EXPECT_FALSE(fio.ready());
  EXPECT_EQ(FIO_ERR_CREATE, fio.error_code);
  EXPECT_EQ("Error while creating floppy I/O file!", fio.error_text);

  EXPECT_EQ(FIO_ERR_NOT_READY, fio.send("abc"));
  EXPECT_EQ(FIO_ERR_NOT_READY, fio.error_code);
  EXPECT_EQ("Stream is not ready! (Error while creating floppy I/O file!)", fio.error_text);

  std::string text;
  EXPECT_EQ(FIO_ERR_NOT_READY, fio.receive(text));
  EXPECT_EQ(FIO_ERR_NOT_READY, fio.reset());
  EXPECT_EQ(
      "Stream is not ready! (Stream is not ready! (Stream is not ready! (Error while creating "
      "floppy I/O file!)))",
      fio.error_text);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FloppyIOTest, AnErrorStopsLaterOperationsUntilCleared) {
  FloppyIO fio(path(), F_WAIT_SYNC);
  ASSERT_EQ(FIO_ERR_SYNC_TIMEOUT, fio.send("one"));
  // The flag is lowered by hand so that a refused send that still raised it would be noticed
  // below.
  damage(path(), kHostOutControl, std::string(1, '\0'));
  EXPECT_EQ(FIO_ERR_NOT_READY, fio.send("two"));
  EXPECT_EQ("Stream is not ready! (Timed-out while waiting for sync!)", fio.error_text);
  // Nothing was written by the refused send.
  EXPECT_EQ("one", image().substr(0, 3));
  EXPECT_EQ(0, image()[kHostOutControl]);

  fio.clear_error();
  EXPECT_TRUE(fio.ready());
  EXPECT_EQ(0, fio.error_code);
  EXPECT_EQ("", fio.error_text);
  // The field can be changed on an open channel. Without this the next send would again wait for a
  // peer that is not there and time out.
  fio.synchronised = false;
  EXPECT_EQ(3, fio.send("two"));
  EXPECT_EQ("two", image().substr(0, 3));
}

// The extra "tail" makes the old file four bytes longer than an image, which tells zeroing in
// place (the tail survives) from truncating (it goes). F_KEEP_IMAGE alone skips the zeroing but
// not the truncation, so that row ends with an empty file and a ready channel.
TEST_F(FloppyIOTest, OpeningAnExistingImage) {
  const std::string old = image_with(kHostIn, "kept") + "tail";
  struct ROW {
    const char* name;
    bool exists;
    int flags;
    std::string after;
  } rows[] = {
      {"no-create keeps an existing image", true, F_NOCREATE | F_KEEP_IMAGE, old},
      {"no-create alone zeroes it in place", true, F_NOCREATE,
       std::string(kFloppyImageSize, '\0') + "tail"},
      {"no-create makes a missing image", false, F_NOCREATE, std::string(kFloppyImageSize, '\0')},
      {"a new image is zeroed even when asked to keep it", false, F_NOCREATE | F_KEEP_IMAGE,
       std::string(kFloppyImageSize, '\0')},
      {"keep without no-create truncates", true, F_KEEP_IMAGE, std::string()},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(path().c_str());
    if (row.exists) dir.write("floppy.img", old);
    FloppyIO fio(path(), row.flags);
    EXPECT_TRUE(fio.ready()) << fio.error_text;
    EXPECT_EQ(row.after, image());
  }
}

TEST_F(FloppyIOTest, NoCreateInAMissingDirectory) {
  FloppyIO fio(dir.file("absent/floppy.img"), F_NOCREATE);
  EXPECT_FALSE(fio.ready());
  EXPECT_EQ(FIO_ERR_CREATE, fio.error_code);
  EXPECT_EQ(
      "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE was "
      "specified!",
      fio.error_text);
}

// Offset 14334 is the last byte of the host's area, where the terminator sits. With that gone the
// reader takes all 14335 bytes and still stops before the guest's area; a zero at offset 5
// shortens the text to 5.
TEST_F(FloppyIOTest, ReaderOfADamagedImage) {
  // The host writes with the real writer, the bytes are damaged, the guest
  // reads back.
  struct ROW {
    const char* name;
    long offset;
    std::string bytes;
    int rc;
    std::string text;
  } rows[] = {
      {"undamaged", 0, std::string(), 14334, std::string(14334, 'm')},
      {"terminator overwritten", 14334, "!", 14335, std::string(14334, 'm') + "!"},
      {"zero in the middle", 5, std::string(1, '\0'), 5, std::string(5, 'm')},
      {"first byte zeroed", 0, std::string(1, '\0'), 0, std::string()},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    {
      FloppyIO host(path(), 0);
      // Cut to 14334 characters, the longest text, so that the terminator is on the very last byte
      // of the area.
      ASSERT_EQ(14334, host.send(std::string(20000, 'm')));
    }
    damage(path(), row.offset, row.bytes);
    FloppyIO guest(path(), F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE | F_WAIT_SYNC);
    std::string text;
    EXPECT_EQ(row.rc, guest.receive(text));
    EXPECT_EQ(row.text, text);
    EXPECT_EQ(0, image()[kHostOutControl]);
    // The host's flag is still up in each row, so even a synchronised guest has nothing to wait
    // for.
    EXPECT_TRUE(clock.sleeps.empty());
  }
}

TEST_F(FloppyIOTest, LoweredFlagHidesTheMessageFromASynchronisedReader) {
  {
    FloppyIO host(path(), 0);
    ASSERT_EQ(3, host.send("abc"));
  }
  damage(path(), kHostOutControl, std::string(1, '\0'));
  FloppyIO guest(path(), F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE | F_WAIT_SYNC);
  std::string text;
  EXPECT_EQ(FIO_ERR_SYNC_TIMEOUT, guest.receive(text));
  EXPECT_EQ("", text);
  // The text is still in the image after the failed receive; a synchronised reader goes by the
  // flag and not by what the area holds.
  EXPECT_EQ("abc", image().substr(0, 3));
}

TEST_F(FloppyIOTest, ShortImageFailsTheReadAndKeepsThePeersFlag) {
  {
    FloppyIO guest(path(), F_GUEST_LAYOUT);
    ASSERT_EQ(4, guest.send("data"));
  }
  // Cut the image inside the host's input area: the flags are gone and the
  // area is incomplete.
  ASSERT_EQ(0, truncate(path().c_str(), 20000));
  FloppyIO host(path(), F_NOCREATE | F_KEEP_IMAGE);
  ASSERT_TRUE(host.ready());
  std::string text = "unchanged";
  EXPECT_EQ(FIO_ERR_STREAM, host.receive(text));
  EXPECT_EQ("I/O Stream reported no-good state while receiving!", host.error_text);
  EXPECT_EQ("unchanged", text);
  // No flag byte was written past the cut.
  EXPECT_EQ(20000u, image().size());
}

TEST_F(FloppyIOTest, FailedReadOfThePeersFlagEndsTheWait) {
  // The image ends before the host's input control byte, so every look at
  // it fails; the wait must stop at once, with or without a time limit.
  struct ROW {
    const char* name;
    int timeout;
  } rows[] = {{"usual limit", 5}, {"no limit", 0}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_CLOCK c;
    SCOPED_CLOCK use(&c);
    dir.write("floppy.img", std::string(20000, '\0'));
    FloppyIO host(path(), F_NOCREATE | F_KEEP_IMAGE | F_WAIT_SYNC);
    ASSERT_TRUE(host.ready());
    // A limit of 0 means waiting for ever, so in that row only the failed read can end the loop.
    host.sync_timeout = row.timeout;
    std::string text = "unchanged";
    EXPECT_EQ(FIO_ERR_STREAM, host.receive(text));
    EXPECT_EQ(FIO_ERR_STREAM, host.error_code);
    EXPECT_EQ("I/O Stream reported no-good state while waiting for sync!", host.error_text);
    EXPECT_EQ("unchanged", text);
    // A single sleep shows that the failure was acted on at once and not retried until the limit.
    ASSERT_EQ(1u, c.sleeps.size());
    EXPECT_DOUBLE_EQ(0.25, c.sleeps[0]);
    EXPECT_EQ(20000u, image().size());
  }
}

TEST_F(FloppyIOTest, SendReportsAFailedWriteInsteadOfItsLength) {
  // A device that refuses every write stands in for a full disk.
  if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // F_KEEP_IMAGE matters here: without it the channel would zero the image on opening and fail
  // there, before send() is reached.
  FloppyIO fio("/dev/full", F_NOCREATE | F_KEEP_IMAGE);
  ASSERT_TRUE(fio.ready());
  EXPECT_EQ(FIO_ERR_STREAM, fio.send("abc"));
  EXPECT_EQ(FIO_ERR_STREAM, fio.error_code);
  EXPECT_EQ("I/O Stream reported no-good state while sending!", fio.error_text);
}

// The message is formatted with the code at its end, and what() has to hand out the same pointer
// on repeated calls. Using a second exception in between shows that the text belongs to the object
// and not to a shared buffer.
TEST_F(FloppyIOTest, ExceptionDescribesItselfAlone) {
  FloppyIOException e(FIO_ERR_NOT_READY, "Stream is not ready!");
  EXPECT_EQ(-4, e.code);
  EXPECT_EQ("Stream is not ready!", e.message);
  const char* first = e.what();
  EXPECT_STREQ("Stream is not ready!. Error code = -4", first);
  // Compares the pointers, not the characters.
  EXPECT_EQ(first, e.what());
  EXPECT_STREQ("Stream is not ready!. Error code = -4", e.what());

  FloppyIOException other(FIO_ERR_SYNC_TIMEOUT, "Timed-out while waiting for sync!");
  EXPECT_STREQ("Timed-out while waiting for sync!. Error code = -2", other.what());
  EXPECT_STREQ("Stream is not ready!. Error code = -4", first);

  FloppyIOException copy = e;
  EXPECT_STREQ("Stream is not ready!. Error code = -4", copy.what());
  const std::exception& base = other;
  EXPECT_STREQ("Timed-out while waiting for sync!. Error code = -2", base.what());
}

// Throwing does not replace the stored error: after the first exception the channel is not ready,
// so the second send fails with a different code.
TEST_F(FloppyIOTest, ThrowingChannelRaisesEachError) {
  FloppyIO fio(path(), F_THROW_ERRORS | F_WAIT_SYNC);
  EXPECT_TRUE(fio.use_exceptions);
  try {
    fio.send("abc");
    FAIL() << "no exception";
  } catch (const FloppyIOException& e) {
    EXPECT_EQ(FIO_ERR_SYNC_TIMEOUT, e.code);
    EXPECT_STREQ("Timed-out while waiting for sync!. Error code = -2", e.what());
  }
  try {
    fio.send("abc");
    FAIL() << "no exception";
  } catch (const FloppyIOException& e) {
    // The exception names its own error; the object keeps the history.
    EXPECT_EQ(FIO_ERR_NOT_READY, e.code);
    EXPECT_EQ("Stream is not ready!", e.message);
    EXPECT_STREQ("Stream is not ready!. Error code = -4", e.what());
    EXPECT_STREQ("Stream is not ready!. Error code = -4", e.what());
  }
  EXPECT_EQ("Stream is not ready! (Timed-out while waiting for sync!)", fio.error_text);
}

TEST_F(FloppyIOTest, ThrowingChannelFailsToCreate) {
  struct ROW {
    const char* name;
    int flags;
    const char* what;
  } rows[] = {
      {"create", F_THROW_ERRORS, "Error while creating floppy I/O file!. Error code = -3"},
      {"no-create", F_THROW_ERRORS | F_NOCREATE,
       "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE was "
       "specified!. Error code = -3"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      // The constructor itself throws, so there is no object left to ask and the exception is the
      // sole source of the error.
      FloppyIO fio(dir.file("absent/floppy.img"), row.flags);
      FAIL() << "no exception";
    } catch (const FloppyIOException& e) {
      EXPECT_EQ(FIO_ERR_CREATE, e.code);
      EXPECT_STREQ(row.what, e.what());
    }
  }
}

// A missing image under F_NOCREATE is not an error as long as it can be made, so no exception may
// escape on the way.
TEST_F(FloppyIOTest, ThrowingChannelStillCreatesAMissingImage) {
  FloppyIO fio(path(), F_THROW_ERRORS | F_NOCREATE | F_KEEP_IMAGE);
  EXPECT_TRUE(fio.ready());
  EXPECT_EQ(std::string(kFloppyImageSize, '\0'), image());
  EXPECT_EQ(2, fio.send("ok"));
}

TEST_F(FloppyIOTest, ThrowingChannelRaisesAFailedReadAsItsOwnError) {
  // The first 20000 bytes end inside the host's input area, so receive() gets an incomplete read.
  dir.write("floppy.img", image_with(0, "x").substr(0, 20000));
  {
    FloppyIO host(path(), F_THROW_ERRORS | F_NOCREATE | F_KEEP_IMAGE);
    std::string text;
    try {
      host.receive(text);
      FAIL() << "no exception";
    } catch (const FloppyIOException& e) {
      EXPECT_EQ(FIO_ERR_STREAM, e.code);
      EXPECT_STREQ("I/O Stream reported no-good state while receiving!. Error code = -1", e.what());
    }
    // The channel outlives its exception and remembers the failure.
    EXPECT_FALSE(host.ready());
  }
  // Checked after the host is destroyed, so neither the failed receive nor the closing may
  // lengthen the file.
  EXPECT_EQ(20000u, image().size());
}

// Names an attacker can plant in the slot before the image is made. None
// may be written through; each is refused with the creation error.
TEST_F(FloppyIOTest, PlantedNamesAreRefusedAndNothingIsWrittenThroughThem) {
  const std::string target = dir.file("victim.txt");
  struct ROW {
    const char* name;
    int flags;
    std::function<void(const std::string&)> plant;
    const char* error_text;
  } rows[] = {
      {"link to a file", 0,
       [&](const std::string& at) { ASSERT_EQ(0, symlink(target.c_str(), at.c_str())); },
       "Error while creating floppy I/O file!"},
      {"dangling link", 0,
       [&](const std::string& at) {
         ASSERT_EQ(0, symlink(dir.file("made_through_link").c_str(), at.c_str()));
       },
       "Error while creating floppy I/O file!"},
      {"dangling link, no-create", F_NOCREATE,
       [&](const std::string& at) {
         ASSERT_EQ(0, symlink(dir.file("made_through_link").c_str(), at.c_str()));
       },
       "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE "
       "was specified!"},
      {"second name of a file", 0,
       [&](const std::string& at) { ASSERT_EQ(0, link(target.c_str(), at.c_str())); },
       "Error while creating floppy I/O file!"},
      {"fifo", 0, [](const std::string& at) { ASSERT_EQ(0, mkfifo(at.c_str(), 0600)); },
       "Error while creating floppy I/O file!"},
      {"directory", 0, [](const std::string& at) { ASSERT_EQ(0, mkdir(at.c_str(), 0700)); },
       "Error while creating floppy I/O file!"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Rewritten for each row, so the later comparison starts from known content.
    dir.write("victim.txt", "secret");
    // The row's index gives each planted entry a name of its own, since the earlier ones stay in
    // the directory.
    std::string at = dir.file(std::string("planted_") + std::to_string(&row - rows));
    row.plant(at);
    FloppyIO fio(at, row.flags);
    EXPECT_FALSE(fio.ready());
    EXPECT_EQ(FIO_ERR_CREATE, fio.error_code);
    EXPECT_EQ(row.error_text, fio.error_text);
    // A refused open leaves no descriptor in the object.
    EXPECT_EQ(-1, fio.fd);
    EXPECT_EQ("secret", dir.read("victim.txt"));
    EXPECT_FALSE(path_exists(dir.file("made_through_link")));
    EXPECT_EQ(FIO_ERR_NOT_READY, fio.send("credentials"));
  }
}

TEST_F(FloppyIOTest, ImageModeIsOwnerOnlyWhateverTheUmask) {
  struct ROW {
    const char* name;
    int flags;
    bool exists;
  } rows[] = {
      {"new image", 0, false},
      {"existing world-writable image", 0, true},
      {"new image, no-create", F_NOCREATE, false},
  };
  // With the mask cleared, the mode requested by the channel reaches the file unfiltered; a
  // stricter mask could hide a mode that is too wide.
  mode_t old = umask(0);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(path().c_str());
    if (row.exists) {
      dir.write("floppy.img", "old");
      // Set explicitly, so the row starts at 0666 and the channel has to narrow the mode of a file
      // it did not create.
      ASSERT_EQ(0, chmod(path().c_str(), 0666));
    }
    FloppyIO fio(path(), row.flags);
    EXPECT_TRUE(fio.ready()) << fio.error_text;
    struct stat st;
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
  }
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  umask(old);
}

// Opening zeroes the image through the same step as reset(), which is why the constructor reports
// the resetting error. With a limit of 20000, the 28672 zeros cannot all be written, and a partly
// zeroed image must not count as ready.
TEST_F(FloppyIOTest, ResetOnAFullDiskReportsItsErrorAndIsNotReady) {
  const char kResetFailed[] = "I/O Stream reported no-good state while resetting!";
  {
    // Written in part, then refused.
    SCOPED_FILE_SIZE_LIMIT limit(20000);
    FloppyIO fio(path(), 0);
    EXPECT_FALSE(fio.ready());
    EXPECT_EQ(FIO_ERR_STREAM, fio.error_code);
    EXPECT_EQ(kResetFailed, fio.error_text);
    EXPECT_EQ(FIO_ERR_NOT_READY, fio.send("abc"));
  }
  if (access("/dev/full", R_OK | W_OK) == 0) {
    // Refused from the first byte.
    FloppyIO fio("/dev/full", F_NOCREATE);
    EXPECT_FALSE(fio.ready());
    EXPECT_EQ(FIO_ERR_STREAM, fio.error_code);
    EXPECT_EQ(kResetFailed, fio.error_text);
    EXPECT_EQ(FIO_ERR_NOT_READY, fio.reset());
  }
}

TEST_F(FloppyIOTest, ThrowingChannelOnAFullDiskThrowsAndKeepsNoDescriptor) {
  SCOPED_FILE_SIZE_LIMIT limit(20000);
  // dup() returns the lowest free descriptor number, so the number is noted and released before
  // the channel is tried. A descriptor left open by the channel would take it and push the second
  // dup() higher.
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  try {
    // When a constructor throws, the object's own destructor normally does not run, so the open
    // image has to be closed in some other way.
    FloppyIO fio(path(), F_THROW_ERRORS);
    FAIL() << "no exception";
  } catch (const FloppyIOException& e) {
    EXPECT_EQ(FIO_ERR_STREAM, e.code);
    EXPECT_EQ("I/O Stream reported no-good state while resetting!", e.message);
  }
  // The lowest free descriptor is free again: the image was closed.
  int after = dup(0);
  EXPECT_EQ(probe, after);
  if (after >= 0) close(after);
}

}  // namespace
