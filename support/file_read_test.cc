// Tests of whole-file, head and tail reads.
#include "support/file_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/error_codes.h"
#include "testlib/temp_dir.h"

namespace {

// Checks the file reads for size limits, head against tail, missing and empty files, and embedded
// NULs. The pattern built here has no NUL, so the buffer can be compared as a C string.
// Neighbouring bytes differ, and each run of 26 starts one letter later, so a read from a wrong
// offset shows up: byte 0 is 'a', byte 26 is 'b', and byte 1808, where the last 8192 of 10000
// bytes begin, is 'l'.
std::string numbered_bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

TEST(FileRead, HeadTailAndWholeOfATenThousandByteFile) {
  TEMP_DIR dir;
  const std::string bytes = numbered_bytes(10000);
  dir.write("log", bytes);
  struct ROW {
    const char* name;
    size_t maxlen;
    bool tail;
    std::string expected;
  } rows[] = {
      {"last 8 KiB", 8192, true, bytes.substr(10000 - 8192)},
      {"first 8 KiB", 8192, false, bytes.substr(0, 8192)},
      {"whole file", 0, true, bytes},
      {"limit equal to the size", 10000, true, bytes},
      {"limit above the size", 20000, false, bytes},
      {"one byte of the tail", 1, true, bytes.substr(9999)},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Old content shows that the string is replaced, not appended to.
    std::string text = "stale";
    EXPECT_EQ(read_file_to_string(dir.file("log").c_str(), text, row.maxlen, row.tail), 0);
    EXPECT_TRUE(text == row.expected) << text.size() << " bytes";
    char* buf = nullptr;
    ASSERT_EQ(read_file_to_buffer(dir.file("log").c_str(), buf, row.maxlen, row.tail), 0);
    EXPECT_EQ(std::string(buf), row.expected);
    free(buf);
  }
}

TEST(FileRead, MissingFileGivesNotFoundAndAnEmptyString) {
  TEMP_DIR dir;
  std::string text = "stale";
  EXPECT_EQ(read_file_to_string(dir.file("missing").c_str(), text, 0, false), ERR_NOT_FOUND);
  EXPECT_EQ(text, "");
  char* buf = nullptr;
  EXPECT_EQ(read_file_to_buffer(dir.file("missing").c_str(), buf, 8192, true), ERR_NOT_FOUND);
  EXPECT_EQ(buf, nullptr);
}

TEST(FileRead, EmptyFileGivesAnEmptyTerminatedBuffer) {
  TEMP_DIR dir;
  dir.write("empty", "");
  char* buf = nullptr;
  ASSERT_EQ(read_file_to_buffer(dir.file("empty").c_str(), buf, 0, false), 0);
  // Even for 0 bytes one byte is allocated for the terminator, so success gives a buffer to free.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0], 0);
  free(buf);
}

TEST(FileRead, StringStopsAtTheFirstNul) {
  TEMP_DIR dir;
  // The explicit length 12 keeps the NUL and the text behind it, which a plain literal would lose.
  dir.write("f", std::string("before\0after", 12));
  std::string text;
  EXPECT_EQ(read_file_to_string(dir.file("f").c_str(), text, 0, false), 0);
  EXPECT_EQ(text, "before");
}

}  // namespace
