// Tests of directory scanning.
#include "support/dir_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "testlib/temp_dir.h"

namespace {

// Collects what the reader yields and sorts it, because readdir promises no order and the tests
// compare whole lists.
std::vector<std::string> scan(const std::string& path) {
  DIR_READER reader(path.c_str());
  std::vector<std::string> names;
  std::string name;
  while (reader.next(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirReader, SkipsEveryNameStartingWithADot) {
  TEMP_DIR dir;
  dir.write(".hidden", "");
  dir.write("..also_hidden", "");
  // "..also_hidden" shows that the rule looks at the first character only, not just at "." and
  // "..".
  EXPECT_TRUE(scan(dir.path()).empty());
  dir.write("tarvo_ufs_a", "");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The subdirectory is listed beside the plain file: entries are filtered by name, not by type.
  EXPECT_EQ(scan(dir.path()), (std::vector<std::string>{"sub", "tarvo_ufs_a"}));
}

TEST(DirReader, MissingDirectoryYieldsNothing) {
  TEMP_DIR dir;
  DIR_READER reader(dir.file("missing").c_str());
  EXPECT_EQ(reader.dirp, nullptr);
  std::string name = "unchanged";
  EXPECT_FALSE(reader.next(name));
  // A failed call leaves the caller's string as it was.
  EXPECT_EQ(name, "unchanged");
}

TEST(NextDirectoryEntry, SkipsOnlyDotAndDotDot) {
  TEMP_DIR dir;
  dir.write(".hidden", "");
  dir.write("plain", "");
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  char name[256];
  while (next_directory_entry(name, d, sizeof(name)) == 0) names.push_back(name);
  // The stream is already at its end, so the null name and zero size are never used for a copy.
  EXPECT_EQ(next_directory_entry(nullptr, d, 0), ERR_READDIR);
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "plain"}));
}

TEST(NextDirectoryEntry, NameIsCutToTheGivenSize) {
  TEMP_DIR dir;
  const std::string entry = "twelve_bytes";
  dir.write(entry, "");
  struct ROW {
    const char* name;
    size_t size;
  } rows[] = {
      {"one byte short", entry.size()},
      {"exact", entry.size() + 1},
      {"one byte spare", entry.size() + 2},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The directory has one entry and reading consumes it, so each row opens a fresh stream.
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::unique_ptr<char[]> out(new char[row.size]);
    EXPECT_EQ(next_directory_entry(out.get(), d, row.size), 0);
    // The terminator takes one byte: size 12 gives "twelve_byte", while 13 and 14 give all twelve
    // characters.
    EXPECT_EQ(std::string(out.get()), entry.substr(0, row.size - 1));
    closedir(d);
  }
}

}  // namespace
