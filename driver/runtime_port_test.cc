// Tests of the ending helpers and of what the real runtime port counts as
// an untaken trickle-up.
#include "driver/runtime_port.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/app_messages.h"
#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "testlib/fake_runtime_port.h"
#include "testlib/temp_dir.h"

namespace {

TEST(RuntimePortTest, RestartLaterAsksForADay) {
  FAKE_RUNTIME_PORT runtime;
  EXPECT_EQ(STEP::ENDED, restart_later(runtime, "why", true));
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ(86400, runtime.delay);
  EXPECT_EQ("why", runtime.reason);
  EXPECT_TRUE(runtime.notice);
  EXPECT_EQ(1, runtime.ends);
}

TEST(RuntimePortTest, RestartThatCannotBeRecordedExitsUnfinished) {
  FAKE_RUNTIME_PORT runtime;
  runtime.temporary_exit_result = ERR_FOPEN;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(STEP::ENDED, restart_later(runtime, nullptr, false));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(FAKE_RUNTIME_PORT::EXIT, runtime.end_kind);
  EXPECT_EQ(0, runtime.end_status);
  EXPECT_NE(std::string::npos,
            log.find("): ERROR: can't record the restart request (-108); exiting unfinished.\n"));
}

TEST(RuntimePortTest, FinishTaskPassesTheStatus) {
  FAKE_RUNTIME_PORT runtime;
  EXPECT_EQ(STEP::ENDED, finish_task(runtime, 194));
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(194, runtime.end_status);
}

TEST(RuntimePortTest, UntakenTrickleUpOnlyWithAClient) {
  struct ROW {
    const char* name;
    bool standalone;
    bool announced;  // the timer has told the client
    bool file_left;  // trickle_up.xml still in the slot directory
    bool pending;
  };
  const ROW rows[] = {
      {"nothing sent", false, true, false, false},
      {"not announced yet", false, false, false, true},
      {"announced, file not taken", false, true, true, true},
      {"standalone, nobody takes it", true, false, true, false},
  };
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  RUNTIME_STATE& st = runtime_state();
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    st.standalone = row.standalone;
    st.have_new_trickle_up = !row.announced;
    if (row.file_left) {
      dir.write(kTrickleUpFileName, "<variety>x</variety>\n");
    } else {
      std::remove(kTrickleUpFileName);
    }
    EXPECT_EQ(row.pending, system_runtime_port().trickle_up_pending());
  }
  reset_runtime_state(st);
}

}  // namespace
