// Text functions: command-line splitting, bounded replacement at the edge of
// its buffer, newline growth, marker stripping and unique lists.
#include "support/string_util.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_codes.h"

namespace {

// Runs each text function over tables of inputs and expected results, with SCOPED_TRACE naming the
// row that failed. Functions that edit in place get a writable copy of the literal, and output
// buffers or variables are filled beforehand with a recognisable value, so both a missing write
// and an unwanted one can be noticed.
TEST(SplitCommandLine, Words) {
  struct ROW {
    const char* line;
    std::vector<std::string> words;
  };
  // A quote counts only as the first byte of a word, so in"side" keeps its quotes. A closing quote
  // ends the word without needing a blank, so "joined"tail gives two words.
  const ROW rows[] = {
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {"  one   two\tthree\n", {"one", "two", "three"}},
      {"\"two words\" next", {"two words", "next"}},
      {"'single quoted' \"double\"", {"single quoted", "double"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"in\"side\" word", {"in\"side\"", "word"}},
      {"\"\" empty", {"", "empty"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"\"joined\"tail", {"joined", "tail"}},
      {"--vmimage 3 --nthreads 2", {"--vmimage", "3", "--nthreads", "2"}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    // The + 1 copies the NUL too, which the splitter needs to find the end of the line.
    std::vector<char> line(row.line, row.line + strlen(row.line) + 1);
    char* argv[16];
    // Fills argv with a non-null value that is not used as an address, so the null after the last
    // word must come from the function.
    for (char*& p : argv) p = reinterpret_cast<char*>(1);
    int argc = split_command_line(line.data(), argv);
    // An ASSERT, because the loop below indexes row.words up to argc.
    ASSERT_EQ(static_cast<int>(row.words.size()), argc);
    for (int i = 0; i < argc; i++) EXPECT_EQ(row.words[i], argv[i]) << i;
    EXPECT_EQ(nullptr, argv[argc]);
  }
}

TEST(ReplaceAllBounded, ReplacesEveryOccurrenceLeftToRight) {
  struct ROW {
    const char* src;
    const char* pattern;
    const char* replacement;
    const char* want;
  };
  // Matches do not overlap and output is not scanned again: "aaaa" with "aa" to "b" gives two
  // matches and "bb".
  const ROW rows[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aaa", "a", "aa", "aaaaaa"},  // no rescanning of what was put in
      {"aaaa", "aa", "b", "bb"},
      {"abc", "x", "y", "abc"},
      {"%SLOT%/%SLOT%", "%SLOT%", "7", "7/7"},
      {"remove me", " me", "", "remove"},
      {"", "a", "b", ""},
      {"empty pattern", "", "x", "empty pattern"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.src);
    char dst[64];
    EXPECT_EQ(0, replace_all_bounded(row.src, dst, sizeof(dst), row.pattern,
                                     row.replacement));
    EXPECT_STREQ(row.want, dst);
  }
}

TEST(ReplaceAllBounded, StopsBeforeTheEndOfAnExactlySizedBuffer) {
  // Each step needs the output so far plus the replacement to stay below
  // size - 1; the heap buffer is exactly size bytes so any overrun shows.
  struct ROW {
    const char* name;
    const char* src;
    const char* replacement;
    // Capacity passed to the function and also the exact size of the heap block.
    int size;
    int want;
    // What dst must hold afterwards; on overflow, the part written before the refused step.
    const char* text;
  };
  // The replacement's length counts at every step, even when a single byte is copied. For "a-b"
  // with "XYZ" and size 6 the limit is 5: 0 + 3 passes and copies a, 1 + 3 passes and puts in XYZ,
  // then 4 + 3 is refused, leaving "aXYZ".
  const ROW rows[] = {
      {"fits with room", "ab", "X", 5, 0, "ab"},
      {"last step reaches the limit", "abc", "X", 4, ERR_BUFFER_OVERFLOW, "ab"},
      {"one byte larger fits", "abc", "X", 5, 0, "abc"},
      {"replacement taken, next byte refused", "a-b", "XYZ", 6, ERR_BUFFER_OVERFLOW,
       "aXYZ"},
      {"replacement that just fits", "a-", "XY", 5, 0, "aXY"},
      {"replacement that does not fit", "ab-", "XY", 5, ERR_BUFFER_OVERFLOW, "ab"},
      {"size one keeps only the terminator", "a", "X", 1, ERR_BUFFER_OVERFLOW, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<char[]> dst(new char[row.size]);
    // Without this fill, a NUL that happened to be in the new block could hide a missing
    // terminator.
    memset(dst.get(), '#', row.size);
    EXPECT_EQ(row.want,
              replace_all_bounded(row.src, dst.get(), row.size, "-", row.replacement));
    EXPECT_STREQ(row.text, dst.get());
  }
}

TEST(ReplaceAllBounded, ZeroSizeWritesNothing) {
  char dst = '#';
  // With size 0 not even the terminator may be stored, so the single byte behind dst must keep its
  // value.
  EXPECT_EQ(ERR_BUFFER_OVERFLOW, replace_all_bounded("a", &dst, 0, "-", "+"));
  EXPECT_EQ('#', dst);
}

TEST(EnsureTrailingNewline, GrowsOnlyWhenTheNewlineIsMissing) {
  struct ROW {
    const char* text;
    const char* want;
  };
  const ROW rows[] = {{"", "\n"}, {"abc", "abc\n"}, {"abc\n", "abc\n"}, {"\n", "\n"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    // Exactly the text's size, so the growth must really reallocate.
    char* text = static_cast<char*>(malloc(strlen(row.text) + 1));
    strcpy(text, row.text);
    // The block may have moved, so the result replaces the old pointer before it is used or freed.
    text = ensure_trailing_newline(text);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(row.want, text);
    free(text);
  }
}

TEST(StripTranslationMarkers, RemovesBothMarkersEverywhere) {
  struct ROW {
    const char* text;
    const char* want;
  };
  // Markers are removed whether or not they come in pairs, and two in a row both go, because the
  // search resumes at the spot just closed up. Only the exact bytes match, so the spaced form
  // stays.
  const ROW rows[] = {
      {"_(\"Hello\")", "Hello"},
      {"<a>_(\"one\")</a><b>_(\"two\")</b>", "<a>one</a><b>two</b>"},
      {"no markers", "no markers"},
      {"_(\"", ""},
      {"\")\")", ""},
      {"_(\"unclosed", "unclosed"},
      {"_ ( \"spaced\" )", "_ ( \"spaced\" )"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<char> text(row.text, row.text + strlen(row.text) + 1);
    strip_translation_markers(text.data());
    EXPECT_STREQ(row.want, text.data());
  }
}

TEST(AddUnique, AppendsOnlyNewStrings) {
  std::list<std::string> list;
  add_unique("a", list);
  add_unique("b", list);
  add_unique("a", list);
  // An empty string is an item like any other: added the first time, skipped the second.
  add_unique("", list);
  add_unique("", list);
  EXPECT_EQ((std::list<std::string>{"a", "b", ""}), list);
}

TEST(TextAfterMarker, TakesTheTextUpToTheEndByteOrTheEnd) {
  struct ROW {
    const char* name;
    const char* text;
    size_t from;
    // Position just after the marker: in "a (UUID: 12-34) b" the marker starts at 2 and is 7 bytes
    // long, giving 9. In the last row the search from 7 passes over the first marker and finds the
    // one at 10, giving 17.
    size_t expected_pos;
    const char* expected;  // null: out untouched
  } rows[] = {
      {"up to the end byte", "a (UUID: 12-34) b", 0, 9, "12-34"},
      {"no end byte: to the end", "a (UUID: 12-34", 0, 9, "12-34"},
      {"empty between", "(UUID: )", 0, 7, ""},
      {"missing marker", "a (uuid: 1)", 0, std::string::npos, nullptr},
      {"searched from a later position", "(UUID: 1) (UUID: 2)", 7, 17, "2"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Must survive a search that finds no marker.
    std::string out = "untouched";
    EXPECT_EQ(row.expected_pos, text_after_marker(row.text, "(UUID: ", ')', out, row.from));
    EXPECT_EQ(row.expected ? row.expected : "untouched", out);
  }
}

}  // namespace
