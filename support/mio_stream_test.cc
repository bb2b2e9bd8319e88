// MIO_STREAM over memory, an MFILE and a stdio file.
#include "support/mio_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/mfile.h"

namespace {

// Each test points a MIO_STREAM at one kind of source or target and compares what comes back with
// the exact bytes. The memory tests look hardest at where input ends, since a NUL, a 0xFF byte and
// a missing newline each stop a read there. read_all drains a stream through getc up to EOF, so on
// memory input it stops at the first 0xFF or NUL. The file test shows where stdio differs from
// memory.
std::string read_all(MIO_STREAM& s) {
  std::string out;
  for (int c = s.getc(); c != EOF; c = s.getc()) out += static_cast<char>(c);
  return out;
}

TEST(MioStreamMemory, NewStreamIsEmpty) {
  MIO_STREAM s;
  EXPECT_EQ(nullptr, s.mfile);
  EXPECT_EQ(nullptr, s.in_cursor);
  EXPECT_EQ(nullptr, s.file);
  EXPECT_EQ(EOF, s.getc());
  char line[8];
  EXPECT_EQ(nullptr, s.fgets(line, sizeof(line)));
}

TEST(MioStreamMemory, GetcEndsAtNulAndStaysThere) {
  const char text[] = "ab";
  MIO_STREAM s;
  s.init_buf_read(text);
  EXPECT_EQ('a', s.getc());
  EXPECT_EQ('b', s.getc());
  EXPECT_EQ(EOF, s.getc());
  EXPECT_EQ(EOF, s.getc());
  EXPECT_EQ(text + 2, s.in_cursor);
  // Pushing back the end must not step back over real text.
  EXPECT_EQ(EOF, s.ungetc(EOF));
  EXPECT_EQ(text + 2, s.in_cursor);
}

TEST(MioStreamMemory, ByteFFEndsTheInput) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  const char text[] = "a\xFF" "b";
  MIO_STREAM s;
  s.init_buf_read(text);
  EXPECT_EQ("a", read_all(s));
  EXPECT_EQ(EOF, s.getc());
}

TEST(MioStreamMemory, HighBytesReadSigned) {
  const char text[] = "\x80\xE9\xFE";
  MIO_STREAM s;
  s.init_buf_read(text);
  // 0x80 as a signed byte is -128, and 0xFE below is -2, next to EOF but still data.
  EXPECT_EQ(-128, s.getc());
  EXPECT_EQ(static_cast<signed char>(0xE9), s.getc());
  EXPECT_EQ(-2, s.getc());
  EXPECT_EQ(EOF, s.getc());
}

TEST(MioStreamMemory, UngetcStepsBackOneByte) {
  MIO_STREAM s;
  s.init_buf_read("xy");
  EXPECT_EQ('x', s.getc());
  // From memory only the cursor moves back; the argument is returned but not stored.
  EXPECT_EQ('x', s.ungetc('x'));
  EXPECT_EQ("xy", read_all(s));
}

TEST(MioStreamMemory, Fgets) {
  // With size 5, "abc\n" and its NUL just fit. With size 4, "abcdef\n" gives "abc" and the cursor
  // jumps past the newline, so "xy\n" comes next. With size 1 no character fits, yet each call
  // still consumes a line, which lets the loop end.
  struct Row {
    const char* name;
    const char* text;
    int size;
    std::vector<std::string> lines;
  } rows[] = {
      {"two lines", "one\ntwo\n", 16, {"one\n", "two\n"}},
      {"last line without newline is never returned", "one\ntwo", 16, {"one\n"}},
      {"no newline at all", "only", 16, {}},
      {"empty lines", "\n\n", 16, {"\n", "\n"}},
      {"line fits exactly", "abc\nd\n", 5, {"abc\n", "d\n"}},
      {"long line cut and rest skipped", "abcdef\nxy\n", 4, {"abc", "xy\n"}},
      {"size one gives empty lines", "ab\nc\n", 1, {"", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MIO_STREAM s;
    s.init_buf_read(r.text);
    std::unique_ptr<char[]> buf(new char[r.size]);
    std::vector<std::string> got;
    while (s.fgets(buf.get(), r.size)) got.push_back(buf.get());
    EXPECT_EQ(r.lines, got);
  }
}

TEST(MioStreamBuffer, PrintfAppendsAndCutsAtTheBufferSize) {
  struct Row {
    const char* name;
    int size;
    const char* want;
  } rows[] = {
      {"room to spare", 16, "ab12cd"},
      {"exactly fits", 7, "ab12cd"},
      {"one byte short", 6, "ab12c"},
      {"cut in the first write", 2, "a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<char[]> buf(new char[r.size]);
    // Filler without a NUL shows that init_buf_write itself makes the string empty.
    memset(buf.get(), 'z', r.size);
    MIO_STREAM s;
    s.init_buf_write(buf.get(), r.size);
    EXPECT_STREQ("", buf.get());
    EXPECT_EQ(2, s.printf("ab"));
    EXPECT_EQ(2, s.printf("%d", 12));
    // The result is 2 even when the text is cut. At size 6, "ab12" leaves two bytes, enough for
    // "c" and the NUL.
    EXPECT_EQ(2, s.printf("%s", "cd"));
    EXPECT_STREQ(r.want, buf.get());
  }
}

TEST(MioStreamMfile, PrintfAppendsToTheMfile) {
  MFILE m;
  MIO_STREAM s;
  s.init_mfile(&m);
  EXPECT_EQ(5, s.printf("<%s>", "abc"));
  EXPECT_EQ(4, s.printf("%04d", 7));
  EXPECT_STREQ("<abc>0007", m.buffer);
  EXPECT_EQ(9, m.length);
}

TEST(MioStreamFile, ReadsAndWritesAFile) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  MIO_STREAM out;
  out.init_file(f);
  EXPECT_EQ(11, out.printf("line %d\n\xFF\x01z\n", 1));
  // A stream that was written must be repositioned or flushed before it is read.
  rewind(f);
  MIO_STREAM in;
  in.init_file(f);
  // A stdio file hands out bytes unsigned; only its end is EOF.
  EXPECT_EQ('l', in.getc());
  // The pushed-back 'l' has to reappear at the start of the line fgets reads next.
  EXPECT_EQ('l', in.ungetc('l'));
  char line[64];
  ASSERT_NE(nullptr, in.fgets(line, sizeof(line)));
  EXPECT_STREQ("line 1\n", line);
  EXPECT_EQ(0xFF, in.getc());
  EXPECT_EQ(0x01, in.getc());
  ASSERT_NE(nullptr, in.fgets(line, sizeof(line)));
  EXPECT_STREQ("z\n", line);
  EXPECT_EQ(EOF, in.getc());
  // The streams do not own f, so the test closes it.
  fclose(f);
}

}  // namespace
