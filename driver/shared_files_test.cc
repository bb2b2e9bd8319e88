// Which paths of the job file lie in the shared directory, and how often a
// refused file is logged.
#include "driver/shared_files.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Pins the split as purely textual: "." and doubled slashes vanish before the directory name, ".."
// after it is passed on, and "shared" counts only as the first real part.
TEST(SharedFilesTest, PathsInTheSharedDirectory) {
  struct ROW {
    const char* path;
    bool inside;
    const char* below;
  };
  const ROW rows[] = {
      {"shared/progress.txt", true, "progress.txt"},
      {"./shared//out/progress.txt", true, "out/progress.txt"},
      {"shared/../init_data.xml", true, "../init_data.xml"},
      {"progress.txt", false, ""},
      {"shared_not/progress.txt", false, ""},
      {"/slot/shared/progress.txt", false, ""},
      {"out/shared/progress.txt", false, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.path);
    // Starts non-empty so that the false rows prove below is cleared, not merely left alone.
    std::string below = "unchanged";
    EXPECT_EQ(row.inside, path_in_shared(row.path, below));
    EXPECT_EQ(row.below, below);
  }
}

TEST(SharedFilesTest, ARefusalIsLoggedAgainOnlyWhenItIsNews) {
  SHARED_REFUSALS refusals;
  ::testing::internal::CaptureStderr();
  // Of the five refusals only the second is silent: "t" is new, "u" is another name, MANY_NAMES is
  // another fault for "t", and the last follows cleared. That makes the 4 expected below.
  refusals.refused("trigger", "t", BENEATH::LINK);
  refusals.refused("trigger", "t", BENEATH::LINK);
  refusals.refused("trigger", "u", BENEATH::LINK);
  refusals.refused("trigger", "t", BENEATH::MANY_NAMES);
  refusals.cleared("t");
  refusals.refused("trigger", "t", BENEATH::MANY_NAMES);
  std::string text = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = text.find("NOTE: ignoring the trigger"); at != std::string::npos;
       at = text.find("NOTE: ignoring the trigger", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(4u, lines) << text;
}

}  // namespace
