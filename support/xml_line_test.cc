// Picking values out of single lines of XML text.
#include "support/xml_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs the line helpers on short XML lines, in tables of input, return value and expected
// destination. Text destinations for parse_line_str start as "old", so a row can tell a skipped
// write from a stored empty text. Further tests shrink the buffer to check where a value is cut
// and that its NUL still fits.
TEST(ParseLineStr, Values) {
  struct Row {
    const char* name;
    const char* text;
    const char* pattern;
    bool ok;
    const char* want;  // destination after the call ("old" = untouched)
  } rows[] = {
      {"plain", "<a>value</a>", "<a>", true, "value"},
      {"trimmed and decoded", "  <a>  x &amp; y\t</a>\n", "<a>", true, "x & y"},
      {"pattern without bracket takes attributes in stride", "<a k=\"v\">val</a>", "<a", true,
       "val"},
      {"empty value", "<a></a>", "<a>", true, ""},
      {"missing pattern", "<b>x</b>", "<a>", false, "old"},
      {"no closing bracket", "<a", "<a", false, "old"},
      {"no following tag", "<a>value", "<a>", false, "old"},
      {"first of two", "<a>1</a><a>2</a>", "<a>", true, "1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[64] = "old";
    EXPECT_EQ(r.ok, parse_line_str(r.text, r.pattern, buf, sizeof(buf)));
    EXPECT_STREQ(r.want, buf);
    // The string form must agree with the buffer form on each row, including leaving "old" in
    // place on failure.
    std::string s = "old";
    EXPECT_EQ(r.ok, parse_line_str(r.text, r.pattern, s));
    EXPECT_EQ(r.want, s);
  }
}

TEST(ParseLineStr, CutToTheBuffer) {
  struct Row {
    const char* name;
    // With size 4 the value "abcd" has room for three characters and the NUL; size 5 is the
    // smallest that holds it whole.
    size_t size;
    const char* want;
  } rows[] = {
      {"size - 1", 4, "abc"},
      {"size", 5, "abcd"},
      {"size + 1", 6, "abcd"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<char[]> buf(new char[r.size]);
    EXPECT_TRUE(parse_line_str("<p>abcd</p>", "<p>", buf.get(), r.size));
    EXPECT_STREQ(r.want, buf.get());
  }
  // The string form goes through a buffer of 1024 bytes.
  std::string long_text = "<p>" + std::string(2000, 'x') + "</p>";
  std::string s;
  EXPECT_TRUE(parse_line_str(long_text.c_str(), "<p>", s));
  EXPECT_EQ(1023u, s.size());
}

// The number is read with base 0, so "0x10" is 16, and a text without digits converts to 0, which
// counts as a successful false. A bare name without "<" in front is not taken for an element.
TEST(ParseLineBool, Values) {
  struct Row {
    const char* name;
    const char* text;
    bool ok;
    bool want;  // value after the call, starting from false
  } rows[] = {
      {"empty element", "<flag/>", true, true},
      {"empty element with blank", "  <flag />", true, true},
      {"one", "<flag>1</flag>", true, true},
      {"zero", "<flag>0</flag>", true, false},
      {"hex", "<flag>0x10</flag>", true, true},
      {"not a number reads zero", "<flag>yes</flag>", true, false},
      {"absent", "<other>1</other>", false, false},
      {"name only inside text", "flag", false, false},
      {"out of range", "<flag>99999999999999999999999</flag>", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool v = false;
    EXPECT_EQ(r.ok, parse_line_bool(r.text, "flag", v));
    EXPECT_EQ(r.want, v);
  }
  // The table starts from false, where an untouched value and a stored false look alike; starting
  // from true shows that the failed call writes nothing.
  bool v = true;
  EXPECT_FALSE(parse_line_bool("<flag>99999999999999999999999</flag>", "flag", v));
  EXPECT_TRUE(v);
}

TEST(ParseLineAttr, Values) {
  struct Row {
    const char* name;
    const char* text;
    const char* want;
  } rows[] = {
      {"present", "<venue name=\"home\">", "home"},
      {"empty value", "<venue name=\"\">", ""},
      {"absent", "<venue>", ""},
      {"one quote only", "<venue name=\"home>", ""},
      {"no quotes", "<venue name=home>", ""},
      {"first occurrence", "<v name=\"a\" name=\"b\">", "a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts as "old" so that the rows without a quoted value show the buffer being emptied, not
    // left alone.
    char buf[32] = "old";
    parse_line_attr(r.text, "name", buf, sizeof(buf));
    EXPECT_STREQ(r.want, buf);
  }
}

TEST(ParseLineAttr, CutToTheBuffer) {
  struct Row {
    // Size 4 is the smallest that holds "abc" with its NUL; size 1 has room for the NUL alone.
    size_t size;
    const char* want;
  } rows[] = {{3, "ab"}, {4, "abc"}, {5, "abc"}, {1, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    std::unique_ptr<char[]> buf(new char[r.size]);
    parse_line_attr("<v name=\"abc\">", "name", buf.get(), r.size);
    EXPECT_STREQ(r.want, buf.get());
  }
}

}  // namespace
