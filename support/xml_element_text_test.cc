// Line-by-line copies of whole elements.
#include "support/xml_element_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/xml_reader.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Checks the line-based copying of element contents, from a FILE or a MIO_STREAM, and the helper
// that appends to a heap text, against exact expected strings. The table tests put each document
// through the same steps and name the row in the failure trace. file_of supplies a temporary file
// rewound to its first byte, or null, which callers assert on before use. Texts handed back
// through a char pointer are freed by the test.
FILE* file_of(const std::string& bytes) {
  FILE* f = tmpfile();
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
  }
  return f;
}

TEST(ReadElementText, AfterTheReaderReturnedTheStartTag) {
  struct Row {
    const char* name;
    std::string doc;
    int rc;
    const char* want;
  } rows[] = {
      {"content and end tag on the start line",
       "<root>\n<app_file>inner</app_file>\n<next/>\n", 0, "<app_file>\n</app_file>\n"},
      {"lines between",
       "<root>\n<app_file>\n  <a>1</a>\n  <b>2</b>\n</app_file>\n", 0,
       "<app_file>\n\n  <a>1</a>\n  <b>2</b>\n</app_file>\n"},
      {"no end tag", "<root>\n<app_file>\n<a>1</a>\n", ERR_XML_PARSE, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FILE* f = file_of(r.doc);
    ASSERT_NE(nullptr, f);
    MIO_STREAM s;
    s.init_file(f);
    XML_READER xp(&s);
    ASSERT_TRUE(xp.parse_start("root"));
    // False means that an item was read. The scanner stops just past the tag's '>', so the copy
    // begins with the rest of that line: a bare newline in the second row, hence the blank line in
    // its expected text.
    ASSERT_FALSE(xp.get_tag());
    ASSERT_TRUE(xp.match_tag("app_file"));
    // A non-null marker, so the null check in the failing row holds only if the call itself stores
    // null.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(r.rc, read_element_text(f, "app_file", text));
    if (r.want) {
      ASSERT_NE(nullptr, text);
      EXPECT_STREQ(r.want, text);
    } else {
      EXPECT_EQ(nullptr, text);
    }
    free(text);
    fclose(f);
  }
}

TEST(ReadElementText, LongLinesAreReadInPieces) {
  std::string body(1000, 'x');
  // There is no start tag in the file: the "<e>" line expected below comes from the call, and the
  // 1000 characters must come back without a break.
  FILE* f = file_of(body + "\n</e>\n");
  ASSERT_NE(nullptr, f);
  char* text = nullptr;
  EXPECT_EQ(0, read_element_text(f, "e", text));
  EXPECT_EQ("<e>\n" + body + "\n</e>\n", std::string(text));
  free(text);
  fclose(f);
}

TEST(AppendText, GrowsAHeapText) {
  // Null is a valid start, and the empty append in the middle must leave "ab" as it is.
  char* text = nullptr;
  EXPECT_EQ(0, append_text(text, "ab"));
  EXPECT_EQ(0, append_text(text, ""));
  EXPECT_EQ(0, append_text(text, "cde"));
  EXPECT_STREQ("abcde", text);
  free(text);
}

TEST(CopyElementContents, CopiesLinesUpToTheEndTag) {
  struct Row {
    const char* name;
    const char* doc;
    const char* end_tag;
    int rc;
    const char* want;
  } rows[] = {
      {"lines before the end tag", "  <a>1</a>\n  <b/>\n</block>\nafter\n", "</block>", 0,
       "  <a>1</a>\n  <b/>\n"},
      {"end tag on the first line", "x</block>\n", "</block>", 0, ""},
      {"end tag only on a last line without newline", "<a/>\n</block>", "</block>",
       ERR_XML_PARSE, "<a/>\n"},
      {"no end tag", "<a/>\n<b/>\n", "</block>", ERR_XML_PARSE, "<a/>\n<b/>\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MIO_STREAM s;
    s.init_buf_read(r.doc);
    // Old content shows that the call replaces the string, even when the element has no lines to
    // copy.
    std::string out = "old";
    CaptureStderr();
    EXPECT_EQ(r.rc, copy_element_contents(s, r.end_tag, out));
    std::string err = GetCapturedStderr();
    // A failure writes exactly this line and success writes nothing. Lines copied before the
    // failure stay in out.
    EXPECT_EQ(r.rc ? "copy_element_contents(): no end tag\n" : "", err);
    EXPECT_EQ(r.want, out);
  }
}

}  // namespace
