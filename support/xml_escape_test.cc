// Escaping and unescaping of element text.
#include "support/xml_escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks both directions of the escaping with tables of input and expected output, then joins them
// in a round trip. The escaping tests cover which bytes change and how much fits into a small
// buffer; the unescaping test decodes a writable copy in place. SCOPED_TRACE puts the row into the
// failure message.
TEST(XmlEscape, Rules) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"plain text", "abc 123", "abc 123"},
      {"less-than becomes entity, greater-than stays", "a<b>c", "a&lt;b>c"},
      {"ampersand", "R&D", "R&amp;D"},
      {"quotes are copied", "\"q\" 'a'", "\"q\" 'a'"},
      {"high byte becomes numeric reference", "caf\xE9", "caf&#233;"},
      {"byte 0xFF", "\xFF", "&#255;"},
      {"byte 0x80", "\x80", "&#128;"},
      {"tab, newline and carriage return", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"bell vanishes", "a\x07" "b", "ab"},
      {"other control bytes vanish", "\x01\x1f\x0b", ""},
      {"delete byte is copied", "\x7f", "\x7f"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char out[256];
    xml_escape(r.in.c_str(), out, sizeof(out));
    EXPECT_EQ(r.want, std::string(out));
  }
}

// The output stops once it has passed size - 8 bytes; whatever the input,
// nothing is written beyond the buffer.
TEST(XmlEscape, StopsBeforeTheEndOfTheBuffer) {
  // Size 20 gives a limit of 12: two references make 12 characters, which has not passed it, so a
  // third is added and brings 18. Size 18 gives a limit of 10, which 12 has passed, so the output
  // stays at two.
  struct Row {
    const char* name;
    std::string in;
    size_t size;
    std::string want;
  } rows[] = {
      {"plain text, size 12", "abcdefghijkl", 12, "abcde"},
      {"reference passes the limit, size 12", "\xE9\xE9\xE9", 12, "&#233;"},
      {"two references fit, size 18", "\xE9\xE9\xE9", 18, "&#233;&#233;"},
      {"all three fit, size 20", "\xE9\xE9\xE9", 20, "&#233;&#233;&#233;"},
      {"entity at the last position, size 10", "ab&&", 10, "ab&amp;"},
      {"size 8 takes one expansion", "\xFF\xFF", 8, "&#255;"},
      {"size 7 takes nothing", "abc", 7, ""},
      {"size 1 takes nothing", "abc", 1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<char[]> out(new char[r.size]);
    xml_escape(r.in.c_str(), out.get(), r.size);
    EXPECT_EQ(r.want, std::string(out.get()));
  }
}

TEST(XmlEscape, WorstCaseInputFitsAnyBuffer) {
  // Byte 0xFF expands to the six characters "&#255;", and no byte expands to more, so it pushes
  // the output furthest past the limit.
  std::string in(300, '\xFF');
  for (size_t size = 1; size < 64; size++) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> out(new char[size]);
    xml_escape(in.c_str(), out.get(), size);
    EXPECT_LT(strlen(out.get()), size);
  }
}

TEST(XmlUnescape, Rules) {
  // A reference keeps its value modulo 256: 321 is 256 + 65, which gives "A", and the very long
  // number is a power of ten, itself a multiple of 256, plus 65. "&#;" gives a zero byte, which
  // ends the C string after "a".
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"named entities", "&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"numeric reference and unknown entity", "&#65;&foo;", "A&foo;"},
      {"ampersand alone", "a & b", "a & b"},
      {"trailing ampersand", "x&", "x&"},
      {"entity decoded once only", "&amp;lt;", "&lt;"},
      {"low 8 bits of a large number", "&#321;", "A"},
      {"very long number does not overflow", "&#1000000000000000000000000000065;", "A"},
      {"high byte", "&#233;", "\xE9"},
      {"resumes after the next semicolon anywhere", "&#66 skipped; kept", "B kept"},
      {"no semicolon: resumes after the digits", "&#67 rest", "C rest"},
      {"no digits reads as zero and ends the text", "a&#;b", "a"},
      {"incomplete named entity", "&lt", "&lt"},
      {"empty", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<char[]> buf(new char[r.in.size() + 1]);
    memcpy(buf.get(), r.in.c_str(), r.in.size() + 1);
    xml_unescape(buf.get());
    EXPECT_EQ(r.want, std::string(buf.get()));
  }
}

TEST(XmlEscape, RoundTripOfPrintableAndHighBytes) {
  std::string in;
  // Starts at 0x20 because most control bytes are dropped and could not come back; the three that
  // have references are added after the loop.
  for (int c = 0x20; c < 0x100; c++) in += static_cast<char>(c);
  in += "\t\n\r";
  // The 227 input bytes grow to 885 characters, far below the limit, so nothing is cut.
  std::unique_ptr<char[]> out(new char[4096]);
  xml_escape(in.c_str(), out.get(), 4096);
  xml_unescape(out.get());
  EXPECT_EQ(in, std::string(out.get()));
}

}  // namespace
