// Tests of the ending helpers and of what the real runtime port counts as
// an untaken trickle-up.
#include "driver/runtime_port.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/msg_slot.h"
#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "testlib/fake_runtime_port.h"

namespace {

// Checks the two ending helpers against a fake port that records the ending with its status,
// delay, reason and notice, then the real port's answer on pending trickle-ups. The helper tests
// each build their own fake and so share nothing. The last test works on the runtime state the
// real port reads, points it at a shared memory area of its own, and resets it before each row and
// at the end.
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
  // The text sought starts at the end of the timestamp prefix, so the time of the run does not
  // matter.
  EXPECT_NE(std::string::npos,
            log.find("): ERROR: can't record the restart request (-108); exiting unfinished.\n"));
}

TEST(RuntimePortTest, FinishTaskPassesTheStatus) {
  FAKE_RUNTIME_PORT runtime;
  EXPECT_EQ(STEP::ENDED, finish_task(runtime, 194));
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(194, runtime.end_status);
}

TEST(RuntimePortTest, TrickleUpPendingUntilTheClientTakesIt) {
  struct ROW {
    const char* name;
    bool standalone;
    bool announced;  // the timer has posted the notice
    bool taken;      // the client has emptied trickle_up_out since
    bool pending;
  };
  const ROW rows[] = {
      {"taken", false, true, true, false},
      {"announced, notice not taken", false, true, false, true},
      {"not announced yet", false, false, false, true},
      {"standalone, nobody reads it", true, false, false, false},
  };
  RUNTIME_STATE& st = runtime_state();
  SHMEM_AREA area;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    reset_runtime_state(st);
    clear_all(&area);
    st.shmem = &area;
    st.standalone = row.standalone;
    // The standalone row sets this flag too and still expects false: standalone outweighs an
    // unannounced trickle-up.
    st.have_new_trickle_up = !row.announced;
    st.trickle_up_notice_unread = row.announced;
    // Only the second row leaves a notice in the slot. In the first the slot stays empty, which
    // counts as taken although the unread flag is set.
    if (row.announced && !row.taken) send_msg(&area.trickle_up_out, "<have_new_trickle_up/>\n");
    EXPECT_EQ(row.pending, system_runtime_port().trickle_up_pending());
  }
  // The area is a local of this test, so the state must not go on using it after the return.
  reset_runtime_state(st);
}

}  // namespace
