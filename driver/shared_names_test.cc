// Tests of the checks on shared-directory names from the job file.
#include "driver/shared_names.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "vbox/vbox_machine.h"

namespace {

// Checks which names from the job file may stand for entries of the shared directory, and what
// happens to the others. The tables go from the bare verdict to the reason given for it, then to
// the path built from a name. The last two tests run the whole clean-up on a VBOX_MACHINE and read
// the captured log, since a refused name must both vanish from the job and be reported.
TEST(SharedNamesTest, OnlyPlainEntriesPass) {
  struct ROW {
    const char* name;
    std::string value;
    int expected;
  };
  // The last value is given its length, 5, because a plain literal would end at the NUL and pass
  // as "ok". It holds a '/' as well, so it does not show which of the two checks refused it.
  const ROW rows[] = {
      {"plain", "trickle.txt", 0},
      {"dots inside", "a..b", 0},
      {"hidden", ".done", 0},
      {"empty", "", ERR_BAD_FILE_NAME},
      {"dot", ".", ERR_BAD_FILE_NAME},
      {"dot dot", "..", ERR_BAD_FILE_NAME},
      {"absolute", "/etc/passwd", ERR_BAD_FILE_NAME},
      {"climbs out", "../vbox_checkpoint.txt", ERR_BAD_FILE_NAME},
      {"subdirectory", "sub/file", ERR_BAD_FILE_NAME},
      {"trailing slash", "file/", ERR_BAD_FILE_NAME},
      {"embedded nul", std::string("ok\0/x", 5), ERR_BAD_FILE_NAME},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, check_shared_name(row.value));
  }
}

// The log line gives the real fault: a '/' is no "empty or '..'" name.
TEST(SharedNamesTest, FaultNamesTheRealReason) {
  struct ROW {
    std::string value;
    const char* expected;
  };
  // Here the NUL stands without a '/', which is looked for first and would otherwise give its own
  // reason.
  const ROW rows[] = {
      {"trickle.txt", nullptr},
      {"", "the name is empty"},
      {".", "the name is '.' or '..'"},
      {"..", "the name is '.' or '..'"},
      {"sub/file", "the name holds a '/'"},
      {"/etc/passwd", "the name holds a '/'"},
      {std::string("ok\0x", 4), "the name holds a NUL byte"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.value);
    const char* fault = shared_name_fault(row.value);
    // A std::string must not be built from a null pointer, so a passing name is compared as
    // "(none)".
    EXPECT_EQ(std::string(row.expected ? row.expected : "(none)"),
              std::string(fault ? fault : "(none)"));
  }
}

TEST(SharedNamesTest, PathIsBuiltOnlyWhenItFits) {
  // "shared/" is 7 bytes; a heap buffer of exactly 16 lets the sanitizer
  // see a one-byte overrun.
  struct ROW {
    const char* name;
    const char* value;
    bool fits;
  };
  // Eight characters need 7 + 8 + 1 = 16 bytes and just fit; nine need 17 and are refused.
  const ROW rows[] = {
      {"short", "done", true},
      {"size - 1", "1234567", true},
      {"size", "12345678", true},  // 15 characters and the terminator
      {"size + 1", "123456789", false},
      {"refused", "..", false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<char[]> path(new char[16]);
    EXPECT_EQ(row.fits, shared_path(row.value, path.get(), 16));
    // On refusal the buffer must hold an empty string, not a path cut to size.
    EXPECT_EQ(row.fits ? std::string("shared/") + row.value : std::string(), path.get());
  }
}

TEST(SharedNamesTest, RefusedNamesAreDroppedWithOneLineEach) {
  VBOX_MACHINE vm;
  vm.copy_to_shared = {"input.dat", "../../etc/passwd", "config"};
  // An empty entry in this list is a fault, unlike an empty completion trigger, which means that
  // none is set.
  vm.trickle_trigger_files = {"", "t1", ".."};
  vm.completion_trigger_file = "..";
  ::testing::internal::CaptureStderr();
  drop_refused_shared_names(vm);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((std::vector<std::string>{"input.dat", "config"}), vm.copy_to_shared);
  EXPECT_EQ((std::vector<std::string>{"t1"}), vm.trickle_trigger_files);
  EXPECT_EQ("", vm.completion_trigger_file);
  EXPECT_NE(std::string::npos,
            log.find(" NOTE: ignoring copy_to_shared '../../etc/passwd' of the job file: the name "
                     "holds a '/'\n"));
  EXPECT_NE(std::string::npos, log.find(" NOTE: ignoring trickle_trigger_file '' of the job file: "
                                        "the name is empty\n"));
  EXPECT_NE(std::string::npos,
            log.find(" NOTE: ignoring completion_trigger_file '..' of the job file: the name is "
                     "'.' or '..'\n"));
  // One copy, two trickle triggers and the completion trigger are refused, which makes four lines;
  // a name logged twice would show here.
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(4u, lines);
}

TEST(SharedNamesTest, NoCompletionTriggerIsNotRefused) {
  VBOX_MACHINE vm;
  ::testing::internal::CaptureStderr();
  drop_refused_shared_names(vm);
  // The whole output must be empty, so a line about any of the three settings fails the test.
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
