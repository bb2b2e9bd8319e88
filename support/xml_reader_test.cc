// The XML item reader, the typed readers and skipping, on memory input
// (most cases) and on stdio files.
#include "support/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/mio_stream.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A reader over a private copy of the text.
struct DOC {
  // The reader takes the address of the stream member, so a copied DOC would have a reader that
  // still points into the original. The stream is started in the body, once text has its final
  // place in this object.
  explicit DOC(std::string t) : text(std::move(t)), reader(&stream) {
    stream.init_buf_read(text.c_str());
  }
  // Reads the next item; "<end>" when get_tag signals the end.
  std::string next() {
    // get_tag also returns true for an item that did not fit its buffer, so "<end>" stands for
    // overflow as well as for the end of input.
    if (reader.get_tag()) return "<end>";
    // is_tag is false for CDATA as well as for plain text, so both come out with the "text:"
    // prefix.
    return reader.is_tag ? "tag:" + std::string(reader.tag_buf)
                         : "text:" + std::string(reader.tag_buf);
  }
  // Every item up to the end.
  std::vector<std::string> all() {
    std::vector<std::string> items;
    // Real items carry a "tag:" or "text:" prefix, so no content of the document can be mistaken
    // for the "<end>" marker.
    for (std::string s = next(); s != "<end>"; s = next()) items.push_back(s);
    return items;
  }
  // Members are constructed in this order whatever the initializer list says: the text and the
  // stream exist before the reader that points to the stream.
  std::string text;
  MIO_STREAM stream;
  XML_READER reader;
};

using ITEMS = std::vector<std::string>;

// A slash goes to the name even after white space has started the attributes: "<b />" becomes "b/"
// just like "<b/>", and the slash inside href="x/y" turns "a" into "a/". Text ends at any "<", so
// a comment in the middle of it splits the text into two items. In "<!---->" the scanner has used
// up "!--" before it starts looking for "-->", so the remaining three characters close the
// comment.
TEST(GetTag, ItemsOfADocument) {
  struct Row {
    const char* name;
    std::string doc;
    ITEMS want;
  } rows[] = {
      {"element with text", "<a>  hello world \n</a>", {"tag:a", "text:hello world", "tag:/a"}},
      {"empty elements with and without blank", "<b/><b />", {"tag:b/", "tag:b/"}},
      {"attributes are not part of the name", "<a x=\"1\" y='2'>", {"tag:a"}},
      {"slash in an attribute value lands in the name", "<a href=\"x/y\">", {"tag:a/"}},
      {"comment between elements is invisible", "<a/><!-- note --><b/>", {"tag:a/", "tag:b/"}},
      {"comment right after root", "<r><!--x--><a/></r>", {"tag:r", "tag:a/", "tag:/r"}},
      {"comment with dashes and tags inside", "<!-- <a> -- - --><b/>", {"tag:b/"}},
      {"shortest comment", "<!----><b/>", {"tag:b/"}},
      {"comment is not recognised inside text", "x<!--c-->y<z/>", {"text:x", "text:y", "tag:z/"}},
      {"text after a comment is its own item", "<a>one<!--c-->two</a>",
       {"tag:a", "text:one", "text:two", "tag:/a"}},
      {"cdata keeps markup and blanks are trimmed", "<a><![CDATA[ <b>&amp; ]]></a>",
       {"tag:a", "text:<b>&amp;", "tag:/a"}},
      {"cdata with brackets inside", "<![CDATA[a]]b]>c]]>", {"text:a]]b]>c"}},
      {"empty cdata", "<![CDATA[]]><x/>", {"text:", "tag:x/"}},
      {"text is not unescaped", "&lt;x&gt;<y/>", {"text:&lt;x&gt;", "tag:y/"}},
      {"declaration is a tag", "<?xml version=\"1.0\"?><r/>", {"tag:?xml", "tag:r/"}},
      {"high bytes are never white space", "\xA0x\xA0<e/>", {"text:\xA0x\xA0", "tag:e/"}},
      {"white space only", " \n\t ", {}},
      {"empty input", "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    EXPECT_EQ(r.want, d.all());
    // Asking again after the end must give the end again, not a repeated last item.
    EXPECT_EQ("<end>", d.next());
  }
}

// Every kind of premature end makes get_tag return true.
TEST(GetTag, EndsOfInput) {
  // Text counts as an item only when a "<" follows it, so "trailing" is dropped at the end of
  // input. The rows with a NUL pass an explicit length, because a plain literal would stop at the
  // NUL and lose the bytes behind it that must stay unread.
  struct Row {
    const char* name;
    std::string doc;
    ITEMS before_end;
  } rows[] = {
      {"inside a tag", "<a><b", {"tag:a"}},
      {"text without a following tag is dropped", "<a>trailing", {"tag:a"}},
      {"inside a comment", "<a/><!-- never closed", {"tag:a/"}},
      {"inside cdata", "<![CDATA[open", {}},
      {"NUL byte", std::string("<a/>\0<b/>", 9), {"tag:a/"}},
      {"NUL inside a tag", std::string("<a\0b>", 5), {}},
      {"byte 0xFF", "<a/>\xFF<b/>", {"tag:a/"}},
      {"byte 0xFF inside text", "<a>x\xFFy</a>", {"tag:a"}},
      {"byte 0xFF inside a comment", "<!-- \xFF --><b/>", {}},
      {"byte 0xFF inside cdata", "<![CDATA[x\xFF]]><b/>", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    EXPECT_EQ(r.before_end, d.all());
    // The end is lasting: nothing beyond it is ever read.
    EXPECT_EQ("<end>", d.next());
  }
}

TEST(GetTag, LongItems) {
  // The item buffer has 4096 bytes, one of them for the NUL, so 4095 characters fit; get_tag then
  // cuts the stored item to 246. CDATA gets 8 bytes less and must also hold its closing "]]>":
  // 4096 - 8 - 1 leaves 4087, and minus 3 that is 4084 characters of content. With one more, the
  // ">" is not stored, the end is never recognised and the scan runs to the end of input.
  struct Row {
    const char* name;
    std::string doc;
    std::string want;  // "<end>" for an item that did not fit
  } rows[] = {
      {"300-character text cut to 246", std::string(300, 't') + "<x/>",
       "text:" + std::string(246, 't')},
      {"4095-character text fits", std::string(4095, 't') + "<x/>",
       "text:" + std::string(246, 't')},
      {"4096-character text overflows", std::string(4096, 't') + "<x/>", "<end>"},
      {"4095-character tag name fits", "<" + std::string(4095, 'n') + ">",
       "tag:" + std::string(246, 'n')},
      {"4096-character tag name overflows", "<" + std::string(4096, 'n') + ">", "<end>"},
      {"long attributes do not overflow", "<a " + std::string(10000, 'v') + ">", "tag:a"},
      {"246 characters are kept whole", std::string(246, 'k') + "<x/>",
       "text:" + std::string(246, 'k')},
      {"cdata of 4084 characters fits", "<![CDATA[" + std::string(4084, 'c') + "]]><x/>",
       "text:" + std::string(246, 'c')},
      {"cdata of 4085 characters swallows the rest", "<![CDATA[" + std::string(4085, 'c') +
       "]]><x/>", "<end>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    EXPECT_EQ(r.want, d.next());
  }
}

// Only the white space that ends the name is dropped; later blanks are copied as they stand. A
// slash is moved to the name, so p="a/b" arrives as p="ab" while the tag reads "v/".
TEST(GetTag, AttributeTextGoesToTheCallersBuffer) {
  struct Row {
    const char* name;
    std::string doc;
    size_t size;
    std::string want;
  } rows[] = {
      {"whole", "<venue name=\"home\">", 32, "name=\"home\""},
      {"later blanks are kept", "<v a=\"1\"  b=\"2\">", 32, "a=\"1\"  b=\"2\""},
      {"slash stays out of the attributes", "<v p=\"a/b\">", 32, "p=\"ab\""},
      {"cut at size - 1: fits", "<v abc>", 4, "abc"},
      {"cut at size - 1: one too many", "<v abcd>", 4, "abc"},
      {"no attributes", "<v>", 4, ""},
      {"size one", "<v abc>", 1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    std::unique_ptr<char[]> attr(new char[r.size]);
    // Filled with a non-zero byte so that the empty results, with no attributes or with size 1,
    // can only come from a NUL that get_tag wrote.
    memset(attr.get(), 'z', r.size);
    ASSERT_FALSE(d.reader.get_tag(attr.get(), r.size));
    EXPECT_EQ(r.want, std::string(attr.get()));
  }
}

TEST(GetTag, ReadsAStdioFile) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  // From a file, 0xFF is an ordinary byte; a NUL still ends the input.
  const char bytes[] = "<r>caf\xE9\xFF</r><!--c--><s/>\0<t/>";
  // Subtracting 1 leaves out the NUL the compiler appends to the literal; the one written inside
  // it is still counted and goes to the file.
  fwrite(bytes, 1, sizeof(bytes) - 1, f);
  // C requires repositioning between writing and reading on the same FILE, and the reading has to
  // start at the first byte.
  rewind(f);
  MIO_STREAM s;
  s.init_file(f);
  XML_READER xp(&s);
  ASSERT_TRUE(xp.parse_start("r"));
  ASSERT_FALSE(xp.get_tag());
  EXPECT_STREQ("caf\xE9\xFF", xp.tag_buf);
  ASSERT_FALSE(xp.get_tag());
  EXPECT_TRUE(xp.match_tag("/r"));
  // The comment between "</r>" and "<s/>" is passed over inside this one call.
  ASSERT_FALSE(xp.get_tag());
  EXPECT_TRUE(xp.match_tag("s/"));
  // The NUL after "<s/>" ends the input, so "<t/>" is not reached.
  EXPECT_TRUE(xp.get_tag());
  fclose(f);
}

TEST(MatchTag, Exact) {
  // The other names checked below differ by a missing ending or by a slash, so a comparison by
  // prefix would fail here.
  DOC d("<host_info>");
  ASSERT_FALSE(d.reader.get_tag());
  EXPECT_TRUE(d.reader.match_tag("host_info"));
  EXPECT_FALSE(d.reader.match_tag("host"));
  EXPECT_FALSE(d.reader.match_tag("host_info/"));
  EXPECT_FALSE(d.reader.match_tag("/host_info"));
}

TEST(ParseStart, Documents) {
  // parse_start reads one item, and a second one only when the first contains "?xml"; a second
  // declaration is then compared with the root name and fails. An item that is text fails even
  // when it spells the root name. The overlong tag fails because its 300 characters do not fit the
  // 256-byte scratch buffer.
  struct Row {
    const char* name;
    std::string doc;
    bool ok;
  } rows[] = {
      {"bare root", "<job>", true},
      {"declaration first", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<job>", true},
      {"comment before the root", "<!-- made by hand --><job>", true},
      {"comment after the declaration", "<?xml version=\"1.0\"?><!-- c -->\n<job>", true},
      {"root with attributes", "<job version=\"2\">", true},
      {"empty-element root", "<job/>", false},
      {"other root", "<jobs>", false},
      {"text first", "job<job>", false},
      {"text after the declaration", "<?xml?>job", false},
      {"two declarations", "<?xml?><?xml?><job>", false},
      {"empty", "", false},
      {"overlong first tag", "<" + std::string(300, 'j') + ">", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    EXPECT_EQ(r.ok, d.reader.parse_start("job"));
  }
}

// A number reader row: the document after the element's start tag was
// read by get_tag, whether it is recognised, the value (starting at the
// sentinel) and the next item.
template <typename T>
struct NUMBER_ROW {
  const char* name;
  std::string doc;
  bool ok;
  // On a refused row this is the sentinel, which proves that the reader left the destination
  // alone.
  T want;
  // Shows how far the reader got. "tag:/n" after a failure means that the text was consumed but
  // the end tag was not; the item after the element means that the end tag was consumed too.
  std::string next;
};

// Shared by the numeric readers: parse is a small lambda that calls one typed reader for the
// element "n", and T is its destination type.
template <typename T, typename F>
void run_number_rows(const std::vector<NUMBER_ROW<T>>& rows, T sentinel, F parse) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    // The typed readers compare the name with tag_buf and do not read the start tag themselves, so
    // it has to be fetched first.
    ASSERT_FALSE(d.reader.get_tag());
    T v = sentinel;
    EXPECT_EQ(r.ok, parse(d.reader, v));
    EXPECT_EQ(r.want, v);
    EXPECT_EQ(r.next, d.next());
  }
}

TEST(ParseInt, Values) {
  // None of the accepted rows gives 77, so a destination still holding it was not written.
  const int32_t S = 77;
  // Blanks alone are skipped before the next item, so "<n>  </n>" looks the same as "<n></n>" and
  // gives 0. The scratch buffer holds 255 characters: at the 256th the reader gives up after
  // consuming it, and the next item is the end tag. A wrong end tag such as "</m>" is consumed by
  // the failed call, so reading goes on at "<z/>", whereas a wrong start tag costs nothing and
  // leaves the text "5" to be read next.
  std::vector<NUMBER_ROW<int32_t>> rows = {
      {"blanks around", "<n> 12 </n><z/>", true, 12, "tag:z/"},
      {"hexadecimal", "<n>0x10</n><z/>", true, 16, "tag:z/"},
      {"octal", "<n>010</n><z/>", true, 8, "tag:z/"},
      {"negative", "<n>-5</n><z/>", true, -5, "tag:z/"},
      {"largest", "<n>2147483647</n>", true, INT32_MAX, "<end>"},
      {"smallest", "<n>-2147483648</n>", true, INT32_MIN, "<end>"},
      {"nothing inside reads zero", "<n></n><z/>", true, 0, "tag:z/"},
      {"nothing but blanks inside", "<n>  </n><z/>", true, 0, "tag:z/"},
      {"cdata", "<n><![CDATA[ 7 ]]></n><z/>", true, 7, "tag:z/"},
      {"comment inside", "<n><!--c-->3<!--d--></n><z/>", true, 3, "tag:z/"},
      {"trailing junk", "<n>12x</n><z/>", false, S, "tag:/n"},
      {"beyond 32 bits", "<n>4294967296</n>", false, S, "tag:/n"},
      {"just beyond largest", "<n>2147483648</n>", false, S, "tag:/n"},
      {"beyond 64 bits", "<n>99999999999999999999999</n>", false, S, "tag:/n"},
      {"closed by another end tag", "<n>5</m><z/>", false, S, "tag:z/"},
      {"another element inside", "<n><m/></n>", false, S, "tag:/n"},
      {"empty element is not recognised", "<n/><z/>", false, S, "tag:z/"},
      {"other element", "<m>5</m>", false, S, "text:5"},
      {"text of 255 characters", "<n>" + std::string(254, '0') + "1</n>", true, 1, "<end>"},
      {"text of 256 characters leaves the rest unread",
       "<n>" + std::string(255, '0') + "1</n><z/>", false, S, "tag:/n"},
      {"ends inside", "<n>5", false, S, "<end>"},
      {"ends before the end tag", "<n>5</n", false, S, "<end>"},
  };
  run_number_rows<int32_t>(rows, S, [](XML_READER& xp, int32_t& v) { return xp.parse_int("n", v); });
}

TEST(ParseUint, Values) {
  const uint32_t S = 77;
  // 4294967296 is 2 to the power 32 and would become 0 if it were merely narrowed. "-1" is refused
  // by a check of its own, since strtoull would accept it and negate it. In "1 2" the conversion
  // stops at the blank, so the text did not convert whole.
  std::vector<NUMBER_ROW<uint32_t>> rows = {
      {"plain", "<n>12</n>", true, 12, "<end>"},
      {"largest", "<n>4294967295</n>", true, UINT32_MAX, "<end>"},
      {"hexadecimal largest", "<n>0xffffffff</n>", true, UINT32_MAX, "<end>"},
      {"beyond 32 bits", "<n>4294967296</n>", false, S, "tag:/n"},
      {"negative is refused", "<n>-1</n>", false, S, "tag:/n"},
      {"nothing inside", "<n></n>", true, 0, "<end>"},
      {"junk", "<n>1 2</n>", false, S, "tag:/n"},
  };
  run_number_rows<uint32_t>(rows, S, [](XML_READER& xp, uint32_t& v) { return xp.parse_uint("n", v); });
}

TEST(ParseUint64, Values) {
  const uint64_t S = 77;
  // One above the largest value is caught by the ERANGE of strtoull, as no wider type is left to
  // compare in. "0777" is octal: 7 * 64 + 7 * 8 + 7 is 511.
  std::vector<NUMBER_ROW<uint64_t>> rows = {
      {"beyond 32 bits", "<n>4294967296</n>", true, 4294967296ull, "<end>"},
      {"largest", "<n>18446744073709551615</n>", true, UINT64_MAX, "<end>"},
      {"beyond 64 bits", "<n>18446744073709551616</n>", false, S, "tag:/n"},
      {"negative is refused", "<n>-1</n>", false, S, "tag:/n"},
      {"octal", "<n>0777</n>", true, 511, "<end>"},
      {"nothing inside", "<n></n>", true, 0, "<end>"},
  };
  run_number_rows<uint64_t>(rows, S, [](XML_READER& xp, uint64_t& v) { return xp.parse_uint64("n", v); });
}

TEST(ParseDouble, Values) {
  const double S = 77.5;
  // The expected values are exact in binary, so comparing with plain equality works. 1e400 lies
  // beyond the range of double, and strtod reports that through errno.
  std::vector<NUMBER_ROW<double>> rows = {
      {"fraction", "<n>1.5</n>", true, 1.5, "<end>"},
      {"exponent with blanks", "<n> 2.5e3\n</n>", true, 2500.0, "<end>"},
      {"negative", "<n>-0.25</n>", true, -0.25, "<end>"},
      {"integer", "<n>3</n>", true, 3.0, "<end>"},
      {"out of range", "<n>1e400</n>", false, S, "tag:/n"},
      {"not a number", "<n>abc</n>", false, S, "tag:/n"},
      {"trailing junk", "<n>1.5s</n>", false, S, "tag:/n"},
      {"nothing inside", "<n></n>", true, 0.0, "<end>"},
      {"empty element is not recognised", "<n/>", false, S, "<end>"},
  };
  run_number_rows<double>(rows, S, [](XML_READER& xp, double& v) { return xp.parse_double("n", v); });
}

TEST(ParseBool, Values) {
  struct Row {
    const char* name;
    std::string doc;
    // Value of the destination before the call. On the accepted rows it is the opposite of want,
    // so the write is visible; on the refused rows it equals want, so a change would be.
    bool start;
    bool ok;
    bool want;
    // "<b></b>" is refused although its end tag has been consumed, so the next item is "<z/>". A
    // word is refused before the end tag is read, which leaves "</b>" as the next item.
    std::string next;
  } rows[] = {
      {"empty element", "<b/><z/>", false, true, true, "tag:z/"},
      {"empty element with blank", "<b /><z/>", false, true, true, "tag:z/"},
      {"one", "<b>1</b><z/>", false, true, true, "tag:z/"},
      {"zero", "<b>0</b><z/>", true, true, false, "tag:z/"},
      {"two", "<b> 2 </b>", false, true, true, "<end>"},
      {"hexadecimal", "<b>0x0</b>", true, true, false, "<end>"},
      {"nothing inside is rejected", "<b></b><z/>", false, false, false, "tag:z/"},
      {"word is rejected", "<b>true</b>", false, false, false, "tag:/b"},
      {"closed by another end tag", "<b>1</c>", false, false, false, "<end>"},
      {"other element", "<c/>", false, false, false, "<end>"},
      {"empty element of a longer name", "<bb/>", false, false, false, "<end>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    ASSERT_FALSE(d.reader.get_tag());
    bool v = r.start;
    EXPECT_EQ(r.ok, d.reader.parse_bool("b", v));
    EXPECT_EQ(r.want, v);
    EXPECT_EQ(r.next, d.next());
  }
}

TEST(ParseStr, Values) {
  struct Row {
    const char* name;
    std::string doc;
    bool ok;
    // A failed read may leave its last item here: the text "abc" when the end tag is wrong, or the
    // tag "t/" when an element stands inside. "old" survives only when the name did not match and
    // nothing was read.
    std::string want;
    std::string next;
  } rows[] = {
      {"entity between blanks", "<s> &amp;  </s><z/>", true, "&", "tag:z/"},
      {"same text in cdata stays undecoded", "<s><![CDATA[ &amp;  ]]></s><z/>", true, "&amp;",
       "tag:z/"},
      {"empty element", "<s/><z/>", true, "", "tag:z/"},
      {"empty element with blank", "<s /><z/>", true, "", "tag:z/"},
      {"nothing inside", "<s></s><z/>", true, "", "tag:z/"},
      {"inner blanks kept", "<s>a  b</s>", true, "a  b", "<end>"},
      {"named and numeric entities", "<s>&lt;x&gt; &#65;</s>", true, "<x> A", "<end>"},
      {"closed by another end tag", "<s>abc</t><z/>", false, "abc", "tag:z/"},
      {"another element inside", "<s><t/></s>", false, "t/", "tag:/s"},
      {"other element", "<t>x</t>", false, "old", "text:x"},
      {"ends inside", "<s>abc", false, "abc", "<end>"},
      {"text longer than 246 is not cut", "<s>" + std::string(300, 'x') + "</s>", true,
       std::string(300, 'x'), "<end>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    ASSERT_FALSE(d.reader.get_tag());
    // parse_str scans straight into this buffer and not through tag_buf, so the 246-character cut
    // of get_tag does not apply and all 300 characters arrive.
    char buf[512] = "old";
    EXPECT_EQ(r.ok, d.reader.parse_str("s", buf, sizeof(buf)));
    EXPECT_EQ(r.want, std::string(buf));
    EXPECT_EQ(r.next, d.next());
  }
}

// The caller's buffer holds size - 1 characters; one more fails and leaves
// a terminated prefix.
TEST(ParseStr, EdgesOfTheCallersBuffer) {
  struct Row {
    const char* name;
    std::string inner;
    // The buffer has to hold the raw item, not just the result. "&amp;" needs 5 + 1 bytes although
    // it decodes to one character, and an empty element needs 3 for "/s" and the NUL. For CDATA, 8
    // of the 15 bytes are set aside and one is for the NUL, leaving 6: "abc" and "]]>" fill them
    // exactly.
    size_t size;
    bool ok;
    std::string want;
  } rows[] = {
      {"size - 1 characters", "abcd", 5, true, "abcd"},
      {"size characters", "abcde", 5, false, "abcd"},
      {"size + 1 characters", "abcdef", 5, false, "abcd"},
      {"cdata that fits with its closing marker", "<![CDATA[abc]]>", 15, true, "abc"},
      {"cdata one too long swallows the rest", "<![CDATA[abcd]]>", 15, false, "abcd]]"},
      {"end tag that fits", "", 3, true, ""},
      {"end tag must fit too", "", 2, false, "/"},
      {"entity decoded after the cut fits", "&amp;", 6, true, "&"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d("<s>" + r.inner + "</s>");
    ASSERT_FALSE(d.reader.get_tag());
    // Allocated at exactly the tested size, so that a memory checker can notice a write one byte
    // too far.
    std::unique_ptr<char[]> buf(new char[r.size]);
    EXPECT_EQ(r.ok, d.reader.parse_str("s", buf.get(), r.size));
    EXPECT_EQ(r.want, std::string(buf.get()));
  }
}

TEST(ParseString, Values) {
  struct Row {
    const char* name;
    std::string doc;
    bool ok;
    // "old" on the failing rows: the string is assigned only after the whole element has been
    // read, so no partial text shows up here, unlike with parse_str.
    std::string want;
  } rows[] = {
      {"decoded", "<s> a &lt; b </s>", true, "a < b"},
      {"empty element", "<s/>", true, ""},
      {"cdata", "<s><![CDATA[&lt;]]></s>", true, "&lt;"},
      {"262143 characters fit", "<s>" + std::string(262143, 'x') + "</s>", true,
       std::string(262143, 'x')},
      {"262144 characters do not", "<s>" + std::string(262144, 'x') + "</s>", false, "old"},
      {"other element", "<t>x</t>", false, "old"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    ASSERT_FALSE(d.reader.get_tag());
    std::string s = "old";
    EXPECT_EQ(r.ok, d.reader.parse_string("s", s));
    EXPECT_EQ(r.want, s);
  }
}

TEST(SkipUnexpected, SkipsTheWholeElement) {
  struct Row {
    const char* name;
    std::string doc;
    // The first item after the skip shows that the skip consumed the matching end tag and nothing
    // beyond it. In the row with stray end tags, "v" is the innermost open name, so the first
    // "</u>" does not match and is ignored; "</v>" and then the second "</u>" close the two
    // levels. An overlong tag opens no level, so it needs no end tag.
    std::string next;
  } rows[] = {
      {"simple", "<u>text</u><n/>", "tag:n/"},
      {"nested element of the same name", "<u><u>x</u><v/></u><n/>", "tag:n/"},
      {"children with text and attributes", "<u a=\"1\"><v>1</v><w k=\"x/y\"/></u><n/>",
       "tag:n/"},
      {"empty element is passed over without reading", "<u/><n/>", "tag:n/"},
      {"end tag has nothing to skip", "</u><n/>", "tag:n/"},
      {"stray end tags inside are ignored", "<u><v></u></v></u><n/>", "tag:n/"},
      {"end tag inside a comment", "<u><!-- </u> --></u><n/>", "tag:n/"},
      {"end tag inside cdata", "<u><![CDATA[</u>]]></u><n/>", "tag:n/"},
      {"overlong tag inside is abandoned", "<u><" + std::string(300, 'x') + "></u><n/>",
       "tag:n/"},
      {"end of input ends the skip", "<u><v>", "<end>"},
      {"NUL ends the skip", std::string("<u>\0</u><n/>", 12), "<end>"},
      {"byte 0xFF ends the skip", "<u>\xFF</u><n/>", "<end>"},
      {"end tag with blank before bracket", "<u>x</u ><n/>", "tag:n/"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOC d(r.doc);
    ASSERT_FALSE(d.reader.get_tag());
    // Capturing must start before the call and is ended by GetCapturedStderr, so each row needs
    // its own pair.
    CaptureStderr();
    d.reader.skip_unexpected(false, "test");
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(r.next, d.next());
  }
}

TEST(SkipUnexpected, VerboseMessage) {
  DOC d("<odd_tag><x/></odd_tag><n/>");
  ASSERT_FALSE(d.reader.get_tag());
  CaptureStderr();
  // The message takes the tag name from tag_buf, which still holds the start tag at this point,
  // and copies the second argument as it is.
  d.reader.skip_unexpected(true, "GLOBAL_PREFS::parse_day");
  EXPECT_EQ("Unrecognized XML tag '<odd_tag>' in GLOBAL_PREFS::parse_day; skipping\n",
            GetCapturedStderr());
  EXPECT_EQ("tag:n/", d.next());
}

// Each nesting level costs heap, not stack: a document a million levels
// deep is skipped whole.
TEST(SkipUnexpected, MillionLevelsDeep) {
  const int depth = 1000000;
  std::string doc = "<r><u>";
  // Each level adds "<a>" and "</a>", 7 characters together, and the fixed parts add 18, so the
  // string does not have to grow while it is filled.
  doc.reserve(static_cast<size_t>(depth) * 7 + 32);
  for (int i = 0; i < depth; i++) doc += "<a>";
  for (int i = 0; i < depth; i++) doc += "</a>";
  doc += "</u><n/></r>";
  DOC d(doc);
  // parse_start consumes "<r>" and get_tag then reads "<u>", the element to be skipped.
  ASSERT_TRUE(d.reader.parse_start("r"));
  ASSERT_FALSE(d.reader.get_tag());
  d.reader.skip_unexpected(false, "deep");
  EXPECT_EQ("tag:n/", d.next());
  EXPECT_EQ("tag:/r", d.next());

  // Unclosed, the same depth ends quietly at the end of input.
  DOC open("<u>" + std::string(static_cast<size_t>(depth) * 3, 'x'));
  // Each group of three "x" is replaced by "<b>", which has the same length, so the text keeps its
  // size and no tail has to be moved.
  for (int i = 0; i < depth; i++) open.text.replace(3 + 3 * i, 3, "<b>");
  // The text was changed after the constructor started the stream, so the stream is started again
  // on it; nothing has been read yet.
  open.stream.init_buf_read(open.text.c_str());
  ASSERT_FALSE(open.reader.get_tag());
  open.reader.skip_unexpected(false, "deep");
  EXPECT_EQ("<end>", open.next());
}

// The loop every record parser runs, on a small record.
struct SAMPLE {
  std::string name;
  // The numbers start at -1 so that a field that was never read differs from one that was read as
  // 0.
  int32_t count = -1;
  double ratio = -1;
  bool flag = false;
};

// Returns 0 only when the root's end tag is reached; a wrong root and an early end of input both
// give -112. The fields that were read before a failure keep their new values.
int parse_sample(XML_READER& xp, SAMPLE& s) {
  if (!xp.parse_start("sample")) return -112;
  while (!xp.get_tag()) {
    // Text has to be passed over here. The readers look only at tag_buf, so a text "name" would
    // pass for the tag, and skip_unexpected would wait for an end tag that never comes.
    if (!xp.is_tag) continue;
    // The readers do not match the end tag and skip_unexpected does nothing for it, so without
    // this check the loop would run on to the end of input.
    if (xp.match_tag("/sample")) return 0;
    if (xp.parse_string("name", s.name)) continue;
    if (xp.parse_int("count", s.count)) continue;
    if (xp.parse_double("ratio", s.ratio)) continue;
    if (xp.parse_bool("flag", s.flag)) continue;
    // Also reached when a known field has a bad value. For "<count>bad</count>" parse_int has
    // consumed the text but left tag_buf alone, so the skip still looks for "</count>" and the
    // loop goes on behind it.
    xp.skip_unexpected(false, "parse_sample");
  }
  return -112;
}

TEST(RecordLoop, ParsesARecordAndSkipsTheRest) {
  DOC d(
      "<?xml version=\"1.0\"?>\n"
      "<!-- written by a test -->\n"
      "<sample>\n"
      "  <name>disk &amp; image</name>\n"
      "  <unknown><count>99</count><deeper><x/></deeper></unknown>\n"
      "  <count>0x20</count>\n"
      "  <count>bad</count>\n"
      "  <ratio>0.75</ratio>\n"
      "  <flag/>\n"
      "  stray text\n"
      "</sample>\n");
  SAMPLE s;
  EXPECT_EQ(0, parse_sample(d.reader, s));
  EXPECT_EQ("disk & image", s.name);
  // 0x20 is 32. The count of 99 inside the unknown element is skipped with it, and the later "bad"
  // leaves the value as it was.
  EXPECT_EQ(32, s.count);
  EXPECT_EQ(0.75, s.ratio);
  EXPECT_TRUE(s.flag);
}

TEST(RecordLoop, TruncatedDocumentsEndInAParseError) {
  std::string full = "<sample><name>n</name><unknown><a/></unknown><count>3</count></sample>";
  // Every prefix short of the closing tag fails, without crashing.
  for (size_t n = 0; n < full.size() - 1; n++) {
    SCOPED_TRACE(n);
    // A cut inside the root tag fails in parse_start. Behind it, a typed reader may fail and a
    // skip may stop early, but the next get_tag then reports the end and the loop is left with
    // -112.
    DOC d(full.substr(0, n));
    SAMPLE s;
    EXPECT_EQ(-112, parse_sample(d.reader, s));
  }
}

TEST(ScanXmlItem, KindsAndTheirOrder) {
  // The first and the last kind are pinned to 0 and 5, which also fixes how many kinds lie between
  // them.
  EXPECT_EQ(0, ITEM_SKIPPED);
  EXPECT_EQ(5, ITEM_OVERFLOW);
  struct Row {
    const char* name;
    std::string doc;
    XML_ITEM want;
    std::string buf;
    // The same limits apply as in the readers: 8 bytes hold 7 characters. The CDATA marker alone
    // has 8, so it overflows at its last "[" before it can be recognised and leaves "![CDATA"
    // behind. With 15 bytes the marker fits, and the 6 characters left for the content take " x "
    // and "]]>".
    size_t size;
  } rows[] = {
      {"comment", "<!-- c --><a>", ITEM_SKIPPED, "", 8},
      {"tag is not trimmed but has no blanks", "<a  >", ITEM_TAG, "a", 8},
      {"text is not trimmed", "ab  <", ITEM_TEXT, "ab  ", 8},
      {"cdata", "<![CDATA[ x ]]>", ITEM_CDATA, " x ", 15},
      {"cdata marker does not fit", "<![CDATA[ x ]]>", ITEM_OVERFLOW, "![CDATA", 8},
      {"end", "  ", ITEM_END, "", 8},
      {"text that fills the buffer", "abcdefgh<", ITEM_OVERFLOW, "abcdefg", 8},
      {"tag that fills the buffer", "<abcdefgh>", ITEM_OVERFLOW, "abcdefg", 8},
      {"text of size - 1", "abcdefg<", ITEM_TEXT, "abcdefg", 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = r.doc;
    MIO_STREAM s;
    s.init_buf_read(text.c_str());
    std::unique_ptr<char[]> buf(new char[r.size]);
    // Called directly, the scanner reports a comment as an item of its own and leaves blanks in
    // place; passing over comments and trimming are done one level up, in the code behind get_tag.
    EXPECT_EQ(r.want, scan_xml_item(s, buf.get(), r.size));
    EXPECT_EQ(r.buf, std::string(buf.get()));
  }
}

}  // namespace
