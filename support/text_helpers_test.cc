// Bounded copies at their edges and white-space trimming.
#include "support/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A heap buffer of exactly n bytes, so an overrun of one byte is seen by
// AddressSanitizer.
std::unique_ptr<char[]> exact(size_t n) { return std::unique_ptr<char[]>(new char[n]); }

// A size of 6 leaves five bytes for text. The return value is the source length even when the copy
// is cut: "abcdef" returns 6, which is not below size and so signals the cut.
TEST(BoundedCopy, EdgesOfTheBuffer) {
  struct Row {
    const char* name;
    const char* src;
    size_t size;
    const char* want;
  } rows[] = {
      {"shorter than buffer", "abcd", 6, "abcd"},
      {"fills buffer exactly", "abcde", 6, "abcde"},
      {"one byte too long", "abcdef", 6, "abcde"},
      {"much too long", "abcdefghijkl", 6, "abcde"},
      {"buffer of one byte", "abc", 1, ""},
      {"empty source", "", 3, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto buf = exact(r.size);
    EXPECT_EQ(strlen(r.src), bounded_copy(buf.get(), r.src, r.size));
    EXPECT_STREQ(r.want, buf.get());
  }
}

TEST(BoundedCopy, SizeZeroWritesNothing) {
  // Real bytes stand behind the pointer, so a stray terminator would be seen.
  char buf[2] = {'x', 'y'};
  EXPECT_EQ(3u, bounded_copy(buf, "abc", 0));
  EXPECT_EQ('x', buf[0]);
}

// The result is the sum of both lengths, cut or not: "ab" and "cdef" return 6 while only "abcde"
// is stored.
TEST(BoundedAppend, EdgesOfTheBuffer) {
  struct Row {
    const char* name;
    const char* start;
    const char* src;
    size_t size;
    const char* want;
  } rows[] = {
      {"fits with room", "ab", "cd", 6, "abcd"},
      {"fills buffer exactly", "ab", "cde", 6, "abcde"},
      {"one byte too long", "ab", "cdef", 6, "abcde"},
      {"destination already full", "abcde", "xyz", 6, "abcde"},
      {"empty destination", "", "abc", 4, "abc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto buf = exact(r.size);
    // The starting text must fit the buffer with its NUL; "abcde" fills all 6 bytes and leaves no
    // room to append.
    strcpy(buf.get(), r.start);
    EXPECT_EQ(strlen(r.start) + strlen(r.src), bounded_append(buf.get(), r.src, r.size));
    EXPECT_STREQ(r.want, buf.get());
  }
}

TEST(BoundedAppend, UnterminatedDestinationIsNotRead) {
  auto buf = exact(4);
  memset(buf.get(), 'x', 4);
  // No NUL among the 4 bytes, so the result is size plus the source length and dst stays as it
  // was.
  EXPECT_EQ(4u + 2u, bounded_append(buf.get(), "ab", 4));
  EXPECT_EQ(0, memcmp(buf.get(), "xxxx", 4));
  char c = 'q';
  // A size of 0 takes the same path: 0 bytes found is already >= 0, so the result is 0 + 2.
  EXPECT_EQ(2u, bounded_append(&c, "ab", 0));
  EXPECT_EQ('q', c);
}

TEST(CopyDown, ClosesAGapInOneBuffer) {
  char buf[] = "0123456789";
  // Bytes 5 to 9 and the NUL move to 2 to 7, so "234" disappears; source and destination overlap.
  copy_down(buf + 2, buf + 5);
  EXPECT_STREQ("0156789", buf);
}

// Puts each row through both overloads, which must agree.
TEST(TrimWhitespace, BothForms) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"blanks and newline around inner blank", "  a b \n", "a b"},
      {"white space only", " \t\r\n\v\f ", ""},
      {"empty", "", ""},
      {"nothing to trim", "abc", "abc"},
      {"leading high byte stops the scan", "\xE9  x", "\xE9  x"},
      {"trailing high byte stops the scan", " x \xA0", "x \xA0"},
      {"high byte between blanks", " \xC3\xA9 ", "\xC3\xA9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string s = r.in;
    trim_whitespace(s);
    EXPECT_EQ(r.want, s);
    // One byte more than the text, for the NUL that the char* form relies on.
    auto buf = exact(r.in.size() + 1);
    memcpy(buf.get(), r.in.c_str(), r.in.size() + 1);
    trim_whitespace(buf.get());
    EXPECT_EQ(r.want, std::string(buf.get()));
  }
}

TEST(IsTrimSpace, OnlyLowBytes) {
  EXPECT_TRUE(is_trim_space(' '));
  EXPECT_TRUE(is_trim_space('\v'));
  // The NUL must not count as white space, or the leading scan would run past the end of the
  // string.
  EXPECT_FALSE(is_trim_space(0));
  EXPECT_FALSE(is_trim_space(-1));
  // Some 8-bit locales class 0x85 and 0xA0 as white space; in UTF-8 they can be part of a longer
  // character.
  EXPECT_FALSE(is_trim_space(0x85));
  EXPECT_FALSE(is_trim_space(0xA0));
  // -96 is the byte 0xA0 as a signed char, passed without the cast to unsigned char.
  EXPECT_FALSE(is_trim_space(-96));
}

}  // namespace
