// The init data reader over damaged copies of a realistic client file:
// every prefix, every byte replaced by a handful of troublesome values,
// nesting a million levels deep and one element of ten megabytes. The
// reader must give a defined result each time, never crash or read past
// its input, and leave a record that can still be written out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/app_init_data.h"
#include "support/error_codes.h"
#include "testlib/byte_damage.h"
#include "testlib/fixture_file.h"
#include "testlib/quiet_stderr.h"

namespace {

// Parses bytes held in a heap buffer of exactly their size, so a read past
// the end is seen by AddressSanitizer; then writes the record out, which
// walks every string it holds.
int parse_bytes(const std::string& bytes) {
  size_t size = bytes.size() ? bytes.size() : 1;
  std::unique_ptr<char[]> copy(new char[size]);
  if (!bytes.empty()) bytes.copy(copy.get(), bytes.size());
  else copy[0] = 0;
  FILE* f = fmemopen(copy.get(), size, "r");
  if (!f) return 1;
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  int r = parse_init_data_file(f, *aid);
  fclose(f);
  FILE* out = fopen("/dev/null", "w");
  if (out) {
    write_init_data_file(out, *aid);
    fclose(out);
  }
  return r;
}

struct InitDataHostileTest : ::testing::Test {
  void SetUp() override {
    text = read_fixture("init_data_full.xml");
    ASSERT_FALSE(text.empty()) << "fixture not found";
    size_t close = text.rfind("</app_init_data>");
    ASSERT_NE(close, std::string::npos);
    root_end = close + strlen("</app_init_data>");
  }
  std::string text;
  size_t root_end = 0;  // offset just past the root's end tag
};

TEST_F(InitDataHostileTest, WholeFixtureParses) { EXPECT_EQ(parse_bytes(text), 0); }

TEST_F(InitDataHostileTest, EveryPrefixEndsDefined) {
  QUIET_STDERR quiet;
  for (size_t n = 0; n <= text.size(); ++n) {
    int r = parse_bytes(text.substr(0, n));
    if (n < root_end) {
      // The reader cannot tell where the root's end tag was cut; whatever
      // it took so far, the document is incomplete.
      ASSERT_EQ(r, ERR_XML_PARSE) << "prefix of " << n << " bytes";
    } else {
      ASSERT_EQ(r, 0) << "prefix of " << n << " bytes";
    }
  }
}

TEST_F(InitDataHostileTest, EveryByteReplacedEndsDefined) {
  QUIET_STDERR quiet;
  for_each_byte_replaced(text, [](const DAMAGE_BYTE&, size_t i, const std::string& damaged) {
    int r = parse_bytes(damaged);
    // A NUL byte ends only the item it is in (a file goes on after it),
    // so the value it cut is dropped and reading carries on.
    ASSERT_TRUE(r == 0 || r == ERR_XML_PARSE) << "offset " << i << " gave " << r;
  });
}

TEST_F(InitDataHostileTest, MillionNestingLevelsDoNotExhaustTheStack) {
  struct ROW {
    const char* name;
    const char* open;
    const char* close;
    size_t levels;
  };
  // Unknown elements are skipped; the host and preference records have
  // parsers of their own that skip what they do not know. A million levels
  // once, and enough in the nested records to overflow any recursion.
  const ROW rows[] = {
      {"unknown element", "", "", 1000000},
      {"inside host_info", "<host_info><n>", "</n></host_info>", 100000},
      {"inside global_preferences", "<global_preferences><n>", "</n></global_preferences>", 100000},
      {"inside project_preferences", "<project_preferences><n>", "</n></project_preferences>", 100000},
  };
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string doc = "<app_init_data>\n<slot>4</slot>\n";
    doc += row.open;
    doc.reserve(doc.size() + row.levels * 8);
    for (size_t i = 0; i < row.levels; ++i) doc += "<n>";
    for (size_t i = 0; i < row.levels; ++i) doc += "</n>";
    doc += row.close;
    doc += "\n</app_init_data>\n";
    EXPECT_LE(parse_bytes(doc), 0);
    // Left open: the input ends inside the nest.
    std::string open_only = doc.substr(0, doc.size() / 2);
    EXPECT_EQ(parse_bytes(open_only), ERR_XML_PARSE);
  }
}

TEST_F(InitDataHostileTest, TenMegabyteElementCompletes) {
  const std::string big(10 * 1024 * 1024, 'a');
  struct ROW {
    const char* name;
    std::string doc;
  };
  const ROW rows[] = {
      {"record string", "<app_init_data><user_name>" + big + "</user_name><slot>2</slot></app_init_data>"},
      {"unknown element", "<app_init_data><blob>" + big + "</blob><slot>2</slot></app_init_data>"},
      {"tag name", "<app_init_data><" + big + "></" + big + "><slot>2</slot></app_init_data>"},
      {"attribute", "<app_init_data><slot x=\"" + big + "\">2</slot></app_init_data>"},
      {"number", "<app_init_data><slot>" + std::string(10 * 1024 * 1024, '7') + "</slot></app_init_data>"},
  };
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_LE(parse_bytes(row.doc), 0);
  }
}

}  // namespace
