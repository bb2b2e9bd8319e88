// MFILE: appends, the formatting limit, flushing to a file and its failures.
#include "support/mfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// These tests read buffer, length and file directly, next to the return values, because a refused
// append must leave all of the earlier text in place. Standard error is captured around the
// appends that are meant to fail, so that their messages can be compared. The file tests use a
// temporary directory, and the flush failures are provoked with real streams that fail at
// different steps. A test that calls take_buffer frees the text itself, as ownership has passed to
// it.
TEST(Mfile, NewMfileIsEmpty) {
  MFILE m;
  ASSERT_NE(nullptr, m.buffer);
  EXPECT_STREQ("", m.buffer);
  EXPECT_EQ(0, m.length);
  EXPECT_EQ(nullptr, m.file);
  EXPECT_EQ(-1, m.tell());
}

TEST(Mfile, AppendsOfEveryKind) {
  MFILE m;
  EXPECT_EQ(2u, m.write("abcdef", 3, 2));
  EXPECT_EQ(3, m.puts("xyz"));
  EXPECT_EQ('!', m._putchar('!'));
  EXPECT_EQ(0xE9, m._putchar('\xE9'));
  EXPECT_EQ(7, m.printf("[%03d%s]", 5, "ab"));
  // Zero items return 0 just as a failure does; the final length shows that nothing was added.
  EXPECT_EQ(0u, m.write("q", 1, 0));
  EXPECT_EQ(0, m.puts(""));
  EXPECT_EQ("abcdefxyz!\xE9[005ab]", std::string(m.buffer));
  // 6 from write, 3 from puts, 1 for each _putchar and 7 from printf make 18.
  EXPECT_EQ(18, m.length);
}

TEST(Mfile, WriteKeepsEmbeddedNulsInLength) {
  MFILE m;
  // One item of three bytes: the return value counts items, while length counts bytes.
  EXPECT_EQ(1u, m.write("a\0b", 3, 1));
  EXPECT_EQ(3, m.length);
  // The length is passed because a string built from the pointer alone would stop at the first
  // NUL.
  EXPECT_EQ(std::string("a\0b", 3), std::string(m.buffer, m.length));
  EXPECT_EQ('\0', m.buffer[3]);
}

TEST(Mfile, VprintfWorkBufferLimit) {
  MFILE m;
  // The longest text that fits: 99999 characters and the NUL fill the 100000-byte work buffer.
  std::string fits(99999, 'a');
  EXPECT_EQ(99999, m.printf("%s", fits.c_str()));
  EXPECT_EQ(99999, m.length);

  MFILE n;
  std::string too_long(100000, 'b');
  CaptureStderr();
  // Skipping one character leaves 99999, and the "!" brings the text to 100000, one too many.
  EXPECT_EQ(-1, n.printf("%s!", too_long.c_str() + 1));
  // The second line shows the format itself, with its %s unexpanded, not the text that was too
  // long.
  EXPECT_EQ(
      "ERROR: buffer too small in MFILE::vprintf()\n"
      "ERROR: format: %s!\n"
      "ERROR: k=100000, BUFSIZE=100000\n",
      GetCapturedStderr());
  EXPECT_EQ(0, n.length);
  EXPECT_STREQ("", n.buffer);
  // The MFILE goes on working.
  EXPECT_EQ(2, n.printf("ok"));
  EXPECT_STREQ("ok", n.buffer);
}

TEST(Mfile, TextBeyondIntRangeIsRefusedNotWrapped) {
  MFILE m;
  m.puts("kept");
  CaptureStderr();
  // The data pointer is never read: the size check comes first.
  EXPECT_EQ(0u, m.write("x", 1, static_cast<size_t>(INT_MAX)));
  // The product does not fit a size_t, so the overflow test refuses it before reserve is called.
  EXPECT_EQ(0u, m.write("x", SIZE_MAX / 2, 3));
  std::string err = GetCapturedStderr();
  // The len 4 in the message is the text "kept" from the first append.
  EXPECT_NE(std::string::npos,
            err.find("ERROR: realloc() failed in MFILE::write(); len 4 size 1 nitems " +
                     std::to_string(INT_MAX) + "\n"))
      << err;
  EXPECT_STREQ("kept", m.buffer);
  EXPECT_EQ(4, m.length);
}

TEST(Mfile, TakeBufferHandsOverTheText) {
  MFILE m;
  m.puts("hello");
  char* text = nullptr;
  int len = -1;
  m.take_buffer(text, len);
  EXPECT_STREQ("hello", text);
  EXPECT_EQ(5, len);
  EXPECT_EQ(nullptr, m.buffer);
  EXPECT_EQ(0, m.length);
  free(text);
  // buffer is null at this point, so reserve takes its first-allocation path.
  EXPECT_EQ(2, m.puts("hi"));
  ASSERT_NE(nullptr, m.buffer);
  EXPECT_STREQ("hi", m.buffer);
  EXPECT_EQ(2, m.length);
  // A further take with nothing in it hands out the new text.
  m.take_buffer(text, len);
  EXPECT_STREQ("hi", text);
  free(text);
  EXPECT_EQ('c', m._putchar('c'));
  EXPECT_STREQ("c", m.buffer);
}

TEST(Mfile, CloseWithoutFileFreesTheText) {
  MFILE m;
  m.puts("abc");
  EXPECT_EQ(0, m.close());
  EXPECT_EQ(nullptr, m.buffer);
  EXPECT_EQ(0, m.length);
  // A second close finds neither file nor buffer, and free accepts null.
  EXPECT_EQ(0, m.close());
}

TEST(Mfile, OpenFlushAndCloseWriteTheFileInOnePiece) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  MFILE m;
  ASSERT_EQ(0, m.open(dir.file("out.xml").c_str(), "w"));
  m.printf("<a>%d</a>\n", 1);
  // printf has only reached memory; the opened file is still empty.
  EXPECT_EQ("", dir.read("out.xml"));
  EXPECT_EQ(0, m.flush());
  EXPECT_EQ(0, m.length);
  // "<a>1</a>" and its newline are 9 bytes, all handed to the file by flush.
  EXPECT_EQ(9, m.tell());
  m.puts("<b/>\n");
  // close flushes the second line itself, so no separate flush is needed.
  EXPECT_EQ(0, m.close());
  EXPECT_EQ(nullptr, m.file);
  EXPECT_EQ("<a>1</a>\n<b/>\n", dir.read("out.xml"));
}

TEST(Mfile, OpenFailure) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  MFILE m;
  // Mode "r" does not create the file, so the open fails.
  EXPECT_EQ(ERR_FOPEN, m.open(dir.file("missing").c_str(), "r"));
  EXPECT_EQ(nullptr, m.file);
}

TEST(Mfile, OpenAllocatesABufferTakenBefore) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  MFILE m;
  char* text = nullptr;
  int len = 0;
  m.take_buffer(text, len);
  free(text);
  // take_buffer left buffer null, and open must replace it before any append.
  ASSERT_EQ(0, m.open(dir.file("f").c_str(), "w"));
  ASSERT_NE(nullptr, m.buffer);
  EXPECT_STREQ("", m.buffer);
  EXPECT_EQ(0, m.close());
}

// Kept outside the test because the lambda that opens the pipe becomes a plain function pointer
// and so cannot capture a local.
int pipe_reader = -1;

// Each flush failure is reported as its first failing step, and the text is
// dropped in every case.
TEST(Mfile, FlushFailures) {
  TEMP_DIR dir;
  dir.write("ro", "");
  struct Row {
    const char* name;
    FILE* (*open)(const TEMP_DIR&);
    int want;
  } rows[] = {
      {"short write to a read-only stream",
       [](const TEMP_DIR& d) { return fopen(d.file("ro").c_str(), "r"); }, ERR_FWRITE},
      {"full device fails at fflush", [](const TEMP_DIR&) { return fopen("/dev/full", "w"); },
       ERR_FFLUSH},
      {"pipe cannot be synced",
       [](const TEMP_DIR&) {
         int fds[2];
         if (pipe(fds) != 0) return static_cast<FILE*>(nullptr);
         // The read end stays open until the rows are done: writing to a pipe without a reader
         // raises SIGPIPE, which by default ends the process.
         pipe_reader = fds[0];
         return fdopen(fds[1], "w");
       },
       ERR_FSYNC},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FILE* f = r.open(dir);
    ASSERT_NE(nullptr, f);
    MFILE m;
    // Set directly, without open, so that each row can supply its own kind of stream.
    m.file = f;
    m.puts("some text");
    // The read-only stream takes no bytes at all; /dev/full accepts them into stdio's buffer and
    // fails when they are pushed out; the pipe takes them but does not support fsync.
    EXPECT_EQ(r.want, m.flush());
    EXPECT_EQ(0, m.length);
    EXPECT_STREQ("", m.buffer);
    m.puts("more");
    // close reports the failure too, rather than losing it.
    EXPECT_EQ(r.want, m.close());
    EXPECT_EQ(nullptr, m.file);
  }
  if (pipe_reader >= 0) close(pipe_reader);
}

TEST(Mfile, FlushWithoutFileKeepsTheText) {
  MFILE m;
  m.puts("abc");
  // The missing file is noticed before the text is dropped, so it can still be flushed once a file
  // is set.
  EXPECT_EQ(ERR_NULL, m.flush());
  EXPECT_STREQ("abc", m.buffer);
  EXPECT_EQ(3, m.length);
}

}  // namespace
