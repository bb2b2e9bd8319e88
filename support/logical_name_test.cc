// Resolution of logical names through soft-link files.
#include "support/logical_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// Checks how logical names resolve to paths, through both the buffer and the std::string overload,
// using small files in a temporary directory. The names are relative, so cd is declared after dir
// and is built once the directory exists; destruction runs in reverse. The fake clock is installed
// first, which lets a test see whether resolving a name slept.
struct LogicalName : ::testing::Test {
  LogicalName() : use(&clock), cd(dir.path()) {}
  FAKE_CLOCK clock;
  SCOPED_CLOCK use;
  TEMP_DIR dir;
  SCOPED_CHDIR cd;
};

TEST_F(LogicalName, Resolution) {
  dir.write("link", "<soft_link>../../projects/host/in.dat</soft_link>\n");
  dir.write("spaced", "<soft_link>  /abs/path\t</soft_link>\nsecond line\n");
  dir.write("escaped", "<soft_link>a&amp;b</soft_link>");
  dir.write("plain", "just data\n<soft_link>later</soft_link>\n");
  dir.write("empty", "");
  // No '<' follows the path, so the tag is not accepted and the name resolves to itself.
  dir.write("no_end", "<soft_link>dangling path\n");
  // The target is itself a soft-link file; following the symbolic link would wrongly yield the
  // path inside it.
  ASSERT_EQ(0, symlink("link", "symlink"));
  struct Row {
    const char* name;
    const char* want;
  } rows[] = {
      {"link", "../../projects/host/in.dat"},
      {"spaced", "/abs/path"},
      {"escaped", "a&b"},
      {"plain", "plain"},
      {"empty", "empty"},
      {"no_end", "no_end"},
      {"symlink", "symlink"},
      {"missing", "missing"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[256];
    EXPECT_EQ(0, tarvo_resolve_logical_name(r.name, buf, sizeof(buf)));
    EXPECT_STREQ(r.want, buf);
    // Old text shows that the result replaces the string, also when the name resolves to itself.
    std::string s = "old";
    EXPECT_EQ(0, tarvo_resolve_logical_name(r.name, s));
    EXPECT_EQ(r.want, s);
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(LogicalName, NullName) {
  char buf[8] = "keep";
  EXPECT_EQ(ERR_NULL, tarvo_resolve_logical_name(nullptr, buf, sizeof(buf)));
  std::string s;
  EXPECT_EQ(ERR_NULL, tarvo_resolve_logical_name(nullptr, s));
}

TEST_F(LogicalName, ResultIsCutToTheBuffer) {
  dir.write("link", "<soft_link>abcdefgh</soft_link>\n");
  // Exactly 5 heap bytes, so a memory checker can notice a write past the end; 4 characters and
  // the NUL fit.
  std::unique_ptr<char[]> buf(new char[5]);
  EXPECT_EQ(0, tarvo_resolve_logical_name("link", buf.get(), 5));
  EXPECT_STREQ("abcd", buf.get());
  EXPECT_EQ(0, tarvo_resolve_logical_name("a_long_name", buf.get(), 5));
  EXPECT_STREQ("a_lo", buf.get());
}

TEST_F(LogicalName, OnlyTheFirstLineCounts) {
  // The first line is read up to 511 characters; a tag beyond that is not
  // seen.
  dir.write("long", std::string(600, 'x') + "<soft_link>p</soft_link>\n");
  char buf[64];
  EXPECT_EQ(0, tarvo_resolve_logical_name("long", buf, sizeof(buf)));
  EXPECT_STREQ("long", buf);
}

}  // namespace
