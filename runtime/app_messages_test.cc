// Program-side messages on the runtime's own state with a plain byte area
// standing in for the client's block.
#include "runtime/app_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// Each test plays all the parties by hand. It calls a tarvo_ function as the program, runs
// timer_tick in place of the timer thread, and empties or fills a slot of area as the client
// would. The runtime state is process-wide, so it is reset around each test, then pointed at area.
// The working directory is moved into dir, because the calls use relative file names and the tests
// look for those files there. Tests switch on the options they need themselves.
struct AppMessagesTest : ::testing::Test {
  SHMEM_AREA area;
  TEMP_DIR dir;
  std::unique_ptr<SCOPED_CHDIR> cd;

  void SetUp() override {
    reset_runtime_state(runtime_state());
    clear_all(&area);
    runtime_state().shmem = &area;
    cd.reset(new SCOPED_CHDIR(dir.path()));
  }
  void TearDown() override {
    // Leaves the directory while dir still exists.
    cd.reset();
    // The state outlives the fixture whose area it points to, so nothing set by a test may stay in
    // it.
    reset_runtime_state(runtime_state());
  }
  std::string take(MSG_SLOT& slot) {
    char buf[kMsgTextSize];
    return get_msg(&slot, buf) ? std::string(buf) : std::string("<none>");
  }
};

}  // namespace

// A slot holds one message. The refused second report must leave the first one intact, and taking
// that one makes room for the third.
TEST_F(AppMessagesTest, SecondReportBeforeTheClientReadsFailsWith103) {
  EXPECT_EQ(tarvo_report_status_full(10, 5, 0.25, 777, 0, 0), 0);
  EXPECT_EQ(tarvo_report_status(11, 5, 0.3), ERR_WRITE);
  // %e writes 10 as 1.000000e+01. The process id 777 gets its element, while the two zero byte
  // counts leave none.
  EXPECT_EQ(take(area.status_out),
            "<current_cpu_time>1.000000e+01</current_cpu_time>\n<checkpoint_cpu_time>5.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>2.500000e-01</fraction_done>\n<other_pid>777</other_pid>\n");
  EXPECT_EQ(tarvo_report_status(11, 5, 0.3), 0);
}

// The block is set here, so a posted first report would make the second fail with ERR_WRITE. Two
// zeros and an empty slot show that neither was sent.
TEST_F(AppMessagesTest, StandaloneReportsReturnAtOnce) {
  runtime_state().standalone = true;
  EXPECT_EQ(tarvo_report_status(1, 1, 1), 0);
  EXPECT_EQ(tarvo_report_status(1, 1, 1), 0);
  EXPECT_FALSE(slot_is_full(&area.status_out));
}

TEST_F(AppMessagesTest, TrickleUp) {
  // With the option off the call is refused before any file is created.
  EXPECT_EQ(tarvo_send_trickle_up("stats", "<x>1</x>"), ERR_NO_OPTION);
  EXPECT_FALSE(std::ifstream(dir.file("trickle_up.xml")).good());
  runtime_state().options.use_trickle_up = 1;
  EXPECT_EQ(tarvo_send_trickle_up("stats", "<x>1</x>\n"), 0);
  EXPECT_EQ(dir.read("trickle_up.xml"), "<variety>stats</variety>\n<x>1</x>\n");
  EXPECT_TRUE(runtime_state().have_new_trickle_up);
  // A second one before the client took the first replaces the file.
  EXPECT_EQ(tarvo_send_trickle_up("other", "<y/>"), 0);
  // The second file is shorter than the first (29 bytes against 34), so an old tail would show if
  // the file were not replaced whole.
  EXPECT_EQ(dir.read("trickle_up.xml"), "<variety>other</variety>\n<y/>");
}

// The variety line is written ahead of the text and stays behind on failure. The flag is what the
// timer goes by, so it must stay false or the client would be told of an incomplete file.
TEST_F(AppMessagesTest, EmptyTrickleUpTextFailsButLeavesTheVarietyLine) {
  runtime_state().options.use_trickle_up = 1;
  EXPECT_EQ(tarvo_send_trickle_up("stats", ""), ERR_WRITE);
  EXPECT_EQ(dir.read("trickle_up.xml"), "<variety>stats</variety>\n");
  EXPECT_FALSE(runtime_state().have_new_trickle_up);
}

// A name is returned only when the option is on, the announcement has been recorded and a matching
// file exists. The steps add these one at a time.
TEST_F(AppMessagesTest, TrickleDownFilesByName) {
  char name[kStringSize];
  EXPECT_FALSE(tarvo_receive_trickle_down(name, sizeof(name))) << "off by default";
  runtime_state().options.use_trickle_down = 1;
  EXPECT_FALSE(tarvo_receive_trickle_down(name, sizeof(name)));
  EXPECT_FALSE(runtime_state().have_trickle_down);
  dir.write("msg_trickle_down_1", "<hello/>");
  EXPECT_FALSE(tarvo_receive_trickle_down(name, sizeof(name))) << "no announcement yet";
  runtime_state().have_trickle_down = true;
  ASSERT_TRUE(tarvo_receive_trickle_down(name, sizeof(name)));
  EXPECT_STREQ(name, "msg_trickle_down_1");
  // Cut to fit and terminated.
  std::unique_ptr<char[]> small(new char[5]);
  // Size 5 leaves room for four characters and the terminator. That this call succeeds also shows
  // that the first one left both the file and the announcement in place.
  ASSERT_TRUE(tarvo_receive_trickle_down(small.get(), 5));
  EXPECT_STREQ(small.get(), "msg_");
}

TEST_F(AppMessagesTest, UploadRequestAndStatus) {
  EXPECT_EQ(tarvo_upload_file(nullptr), ERR_NULL);
  EXPECT_EQ(tarvo_upload_file("result.zip"), 0);
  EXPECT_TRUE(std::ifstream(dir.file("tarvo_ufr_result.zip")).good());
  EXPECT_TRUE(runtime_state().have_new_upload_file);
  // The request alone records no answer, so the status is not found until a status file has been
  // handled.
  EXPECT_EQ(tarvo_upload_status("result.zip"), ERR_NOT_FOUND);
  dir.write("tarvo_ufs_result.zip", "<status>0</status>\n");
  handle_upload_status_files(runtime_state());
  dir.write("tarvo_ufs_result.zip", "<status>-1</status>\n");
  handle_upload_status_files(runtime_state());
  // The second answer is added as its own record instead of replacing the first, so the lookup has
  // 0 and -1 to choose from and returns 0.
  EXPECT_EQ(runtime_state().upload_status.size(), 2u);
  EXPECT_EQ(tarvo_upload_status("result.zip"), 0) << "the earliest answer counts";
  EXPECT_EQ(tarvo_upload_status("other"), ERR_NOT_FOUND);
}

// One link points to an existing file and the other to a missing one, which covers both
// overwriting and creating a target outside the directory. Both calls must succeed by putting a
// regular file in the link's place.
TEST_F(AppMessagesTest, TrickleUpAndUploadRequestFilesNeverWriteThroughPlantedLinks) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  ASSERT_EQ(symlink(outside.file("victim").c_str(), "trickle_up.xml"), 0);
  ASSERT_EQ(symlink(outside.file("made").c_str(), "tarvo_ufr_result.zip"), 0);
  runtime_state().options.use_trickle_up = 1;
  // With no umask the mode checked below is the one the code asks for. Under 022 a file created
  // with 0666 would also end up as 0644. The mask is process-wide, so it is put back afterwards.
  mode_t old_umask = umask(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tarvo_send_trickle_up("stats", "<x/>"), 0);
  EXPECT_EQ(tarvo_upload_file("result.zip"), 0);
  std::string log = testing::internal::GetCapturedStderr();
  umask(old_umask);
  EXPECT_EQ(outside.read("victim"), "VICTIM");
  EXPECT_NE(access(outside.file("made").c_str(), F_OK), 0);
  EXPECT_EQ(dir.read("trickle_up.xml"), "<variety>stats</variety>\n<x/>");
  for (const char* name : {"trickle_up.xml", "tarvo_ufr_result.zip"}) {
    SCOPED_TRACE(name);
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link that was still there.
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_NE(log.find("): NOTE: 'trickle_up.xml' was a symbolic link; replaced it with a new file.\n"),
            std::string::npos)
      << log;
}

// A directory at the request file's name cannot be opened for writing,
// not even by root (CI's user), where a read-only directory can.
TEST_F(AppMessagesTest, UploadRequestThatCannotBeCreatedFails) {
  FAKE_CLOCK fake;  // the retrying open's back-off
  SCOPED_CLOCK scope(&fake);
  ASSERT_EQ(mkdir("tarvo_ufr_x", 0700), 0);
  EXPECT_EQ(tarvo_upload_file("x"), ERR_FOPEN);
  // No flag means no notice, so the client is not sent looking for a request that does not exist.
  EXPECT_FALSE(runtime_state().have_new_upload_file);
}

// The file is the client's once it took the notice, not once the notice
// was posted: a client that stops draining trickle_up_out keeps the
// trickle-up pending however many seconds pass.
TEST_F(AppMessagesTest, TrickleUpIsPendingUntilTheClientTakesTheNotice) {
  RUNTIME_STATE& st = runtime_state();
  st.options.use_trickle_up = 1;
  EXPECT_FALSE(tarvo_trickle_up_pending());
  ASSERT_EQ(tarvo_send_trickle_up("stats", "<x/>"), 0);
  EXPECT_TRUE(tarvo_trickle_up_pending()) << "not announced yet";
  for (int i = 0; i < 50; i++) timer_tick(st);
  ASSERT_TRUE(slot_is_full(&area.trickle_up_out)) << "announced within the first second";
  // Posting clears the flag, so from here on only the full slot can tell that the trickle-up is
  // still pending.
  EXPECT_FALSE(st.have_new_trickle_up);
  EXPECT_TRUE(tarvo_trickle_up_pending()) << "announced, but the notice is still in the slot";
  EXPECT_EQ(take(area.trickle_up_out), "<have_new_trickle_up/>\n");
  EXPECT_FALSE(tarvo_trickle_up_pending());

  // An upload-only notice left in the slot holds no trickle-up back.
  ASSERT_EQ(tarvo_upload_file("result.zip"), 0);
  // Ten ticks make one second, enough for the timer to post the notice.
  for (int i = 0; i < 10; i++) timer_tick(st);
  ASSERT_TRUE(slot_is_full(&area.trickle_up_out));
  EXPECT_FALSE(tarvo_trickle_up_pending());
}

// A trickle-up handed over while an upload-only notice waits in the full
// slot is announced by a later notice, not cleared with the upload's.
TEST_F(AppMessagesTest, TrickleUpRaisedWhileTheSlotIsFullIsAnnouncedLater) {
  RUNTIME_STATE& st = runtime_state();
  st.options.use_trickle_up = 1;
  ASSERT_EQ(tarvo_upload_file("result.zip"), 0);
  for (int i = 0; i < 10; i++) timer_tick(st);
  ASSERT_EQ(tarvo_send_trickle_up("stats", "<x/>"), 0);
  // The timer finds the slot still full during this second, so the trickle-up's flag has to
  // survive the failed post.
  for (int i = 0; i < 10; i++) timer_tick(st);
  EXPECT_EQ(take(area.trickle_up_out), "<have_new_upload_file/>\n");
  EXPECT_TRUE(tarvo_trickle_up_pending());
  for (int i = 0; i < 10; i++) timer_tick(st);
  EXPECT_EQ(take(area.trickle_up_out), "<have_new_trickle_up/>\n");
  EXPECT_FALSE(tarvo_trickle_up_pending());
}

// The file is written and the call succeeds, yet waiting for a client that is not there would
// never end.
TEST_F(AppMessagesTest, StandaloneTrickleUpIsNeverPending) {
  RUNTIME_STATE& st = runtime_state();
  st.options.use_trickle_up = 1;
  st.standalone = true;
  ASSERT_EQ(tarvo_send_trickle_up("stats", "<x/>"), 0);
  EXPECT_FALSE(tarvo_trickle_up_pending());
}

TEST_F(AppMessagesTest, NetworkHandshake) {
  EXPECT_EQ(tarvo_network_poll(), 0) << "available at start";
  tarvo_need_network();
  EXPECT_EQ(tarvo_network_poll(), 1);
  EXPECT_TRUE(runtime_state().want_network);
  // The client's grant travels through control_in, and the poll changes only after a tick has read
  // it with read_control_msgs on.
  send_msg(&area.control_in, "<network_available/>");
  runtime_state().options.read_control_msgs = 1;
  timer_tick(runtime_state());
  EXPECT_EQ(tarvo_network_poll(), 0);
  tarvo_network_done();
  EXPECT_FALSE(runtime_state().want_network);
}

// The lengths sit on both sides of the limit: 255 is kept whole and 256 loses one character.
TEST_F(AppMessagesTest, GraphicsTextsAreCutTo255Characters) {
  struct ROW {
    size_t length;
    size_t kept;
  };
  const ROW rows[] = {{254, 254}, {255, 255}, {256, 255}, {600, 255}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.length);
    std::string text(row.length, 'u');
    tarvo_set_web_graphics_url(text.c_str());
    tarvo_set_remote_desktop_addr(text.c_str());
    EXPECT_EQ(strlen(runtime_state().web_graphics_url), row.kept);
    EXPECT_EQ(strlen(runtime_state().remote_desktop_addr), row.kept);
    EXPECT_TRUE(runtime_state().web_graphics_url_pending);
  }
}

TEST_F(AppMessagesTest, GraphicsTextsAreIgnoredStandalone) {
  runtime_state().standalone = true;
  tarvo_set_web_graphics_url("http://x/");
  tarvo_set_remote_desktop_addr("x:1");
  EXPECT_FALSE(runtime_state().web_graphics_url_pending);
  EXPECT_FALSE(runtime_state().remote_desktop_addr_pending);
  EXPECT_STREQ(runtime_state().web_graphics_url, "");
}

// Only the stored counts are checked here. Their text form is the work of format_timer_status.
TEST_F(AppMessagesTest, NetworkBytesGoIntoTheTimerStatus) {
  tarvo_set_network_bytes(1000, 2000);
  EXPECT_EQ(runtime_state().bytes_sent, 1000);
  EXPECT_EQ(runtime_state().bytes_received, 2000);
}
