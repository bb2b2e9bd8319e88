// Message texts: what the client's messages are read as, and the exact
// texts the program posts.
#include "runtime/client_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

// Runs the parsers of the client's messages and the formatters of the program's own texts against
// literal strings. The parsers fill a struct or an int that the checks then read; the formatters
// write into the caller's buffer and return the text for comparison. Tables of rows drive the
// larger tests, and no state passes from one test to another.
TEST(ControlMsg, RequestsAreFoundAnywhereInTheText) {
  struct ROW {
    const char* text;
    bool suspend, resume, quit, abort, reread, network;
  };
  // Two requests in one text must both be seen, in either order and with junk between them. The
  // match is on the exact tag: the blank in <suspend /> is enough for it not to count as a
  // request.
  const ROW rows[] = {
      {"<suspend/>", true, false, false, false, false, false},
      {"<resume/>", false, true, false, false, false, false},
      {"<quit/>", false, false, true, false, false, false},
      {"<abort/>", false, false, false, true, false, false},
      {"<reread_app_info/>", false, false, false, false, true, false},
      {"<network_available/>", false, false, false, false, false, true},
      {"<quit/>\n<suspend/>", true, false, true, false, false, false},
      {"junk<abort/>junk<resume/>", false, true, false, true, false, false},
      {"<suspend />", false, false, false, false, false, false},
      {"", false, false, false, false, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    CONTROL_MSG m;
    parse_control_msg(row.text, m);
    EXPECT_EQ(m.suspend, row.suspend);
    EXPECT_EQ(m.resume, row.resume);
    EXPECT_EQ(m.quit, row.quit);
    EXPECT_EQ(m.abort, row.abort);
    EXPECT_EQ(m.reread_app_info, row.reread);
    EXPECT_EQ(m.network_available, row.network);
  }
}

TEST(HeartbeatMsg, Fields) {
  struct ROW {
    const char* text;
    bool heartbeat;
    bool have_wss;
    double wss;
    bool have_max_wss;
    double max_wss;
    bool have_suspend;
    bool suspend;
  };
  // A value that is not a finite number counts as absent: abc, inf and nan leave have_wss false,
  // and so does 1e999, which is past the largest double (about 1.8e308). The bare
  // <suspend_network/> means true.
  const ROW rows[] = {
      {"<heartbeat/>", true, false, 0, false, 0, false, false},
      {"<heartbeat/><wss>1e9</wss>", true, true, 1e9, false, 0, false, false},
      {"<wss>abc</wss>", false, false, 0, false, 0, false, false},
      {"<wss>inf</wss>", false, false, 0, false, 0, false, false},
      {"<wss>nan</wss>", false, false, 0, false, 0, false, false},
      {"<wss>1e999</wss>", false, false, 0, false, 0, false, false},
      {"<max_wss>2048</max_wss>", false, false, 0, true, 2048, false, false},
      {"<wss>10</wss><max_wss>20</max_wss>", false, true, 10, true, 20, false, false},
      {"<heartbeat/><suspend_network/>", true, false, 0, false, 0, true, true},
      {"<suspend_network>1</suspend_network>", false, false, 0, false, 0, true, true},
      {"<suspend_network>0</suspend_network>", false, false, 0, false, 0, true, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    HEARTBEAT_MSG m;
    parse_heartbeat_msg(row.text, m);
    EXPECT_EQ(m.heartbeat, row.heartbeat);
    EXPECT_EQ(m.have_wss, row.have_wss);
    if (row.have_wss) {
      EXPECT_EQ(m.wss, row.wss);
    }
    EXPECT_EQ(m.have_max_wss, row.have_max_wss);
    if (row.have_max_wss) {
      EXPECT_EQ(m.max_wss, row.max_wss);
    }
    EXPECT_EQ(m.have_suspend_network, row.have_suspend);
    if (row.have_suspend) {
      EXPECT_EQ(m.suspend_network, row.suspend);
    }
  }
}

TEST(TrickleDownMsg, Announcements) {
  TRICKLE_DOWN_MSG m;
  parse_trickle_down_msg("<have_trickle_down/><upload_file_status/>", m);
  EXPECT_TRUE(m.have_trickle_down);
  EXPECT_TRUE(m.upload_file_status);
  // The same struct is used again on purpose: this text lacks <have_trickle_down/>, so the parser
  // has to clear the flag that the first text set.
  parse_trickle_down_msg("<upload_file_status/>", m);
  EXPECT_FALSE(m.have_trickle_down);
  EXPECT_TRUE(m.upload_file_status);
}

TEST(UploadStatusLine, Values) {
  struct ROW {
    const char* line;
    bool ok;
    int status;
  };
  // The number may have a base prefix (0x10 gives 16) or a blank before it, and the closing tag
  // may be missing. Twenty nines do not fit an int, and that row must fail instead of giving a
  // clipped value.
  const ROW rows[] = {
      {"<status>0</status>\n", true, 0},
      {"<status>-161</status>", true, -161},
      {"<status>0x10</status>", true, 16},
      {"  <status> 7", true, 7},
      {"<status>x</status>", false, 0},
      {"<status></status>", false, 0},
      {"status 5", false, 0},
      {"<status>99999999999999999999</status>", false, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    // No row expects 12345, so a failed parse that still writes to status is caught below.
    int status = 12345;
    EXPECT_EQ(parse_upload_status_line(row.line, status), row.ok);
    EXPECT_EQ(status, row.ok ? row.status : 12345);
  }
}

TEST(StatusText, TimerStatusExactText) {
  struct ROW {
    const char* name;
    bool want_network;
    double fraction;
    double sent;
    double received;
    const char* expected;
  };
  // A fraction below zero leaves its line out, while 0 is a real value and is sent. Byte counts of
  // 0 are left out. Times and fraction are in exponent form, so 15 reads 1.500000e+01; byte counts
  // are plain decimals.
  const ROW rows[] = {
      {"times only", false, -1, 0, 0,
       "<current_cpu_time>1.500000e+01</current_cpu_time>\n<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"},
      {"everything", true, 0.25, 100, 2.5,
       "<current_cpu_time>1.500000e+01</current_cpu_time>\n<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
       "<want_network>1</want_network>\n<fraction_done>2.500000e-01</fraction_done>\n"
       "<bytes_sent>100.000000</bytes_sent>\n<bytes_received>2.500000</bytes_received>\n"},
      {"fraction zero is sent", false, 0, 0, 0,
       "<current_cpu_time>1.500000e+01</current_cpu_time>\n<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
       "<fraction_done>0.000000e+00</fraction_done>\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    char buf[1024];
    EXPECT_STREQ(format_timer_status(buf, sizeof(buf), 15, 10, row.want_network, row.fraction, row.sent,
                                     row.received),
                 row.expected);
  }
}

// A pid of 0 and byte counts of 0 leave their lines out, as the first call shows. The second call
// fixes their place after the fraction, and its text must replace the first one in the shared
// buffer.
TEST(StatusText, ReportStatusExactText) {
  char buf[1024];
  EXPECT_STREQ(format_report_status(buf, sizeof(buf), 1, 2, 0.5, 0, 0, 0),
               "<current_cpu_time>1.000000e+00</current_cpu_time>\n<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
               "<fraction_done>5.000000e-01</fraction_done>\n");
  EXPECT_STREQ(format_report_status(buf, sizeof(buf), 1, 2, 0.5, 4242, 10, 20),
               "<current_cpu_time>1.000000e+00</current_cpu_time>\n<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
               "<fraction_done>5.000000e-01</fraction_done>\n<other_pid>4242</other_pid>\n"
               "<bytes_sent>10.000000</bytes_sent>\n<bytes_received>20.000000</bytes_received>\n");
}

TEST(StatusText, SmallBuffersAreCutNotOverrun) {
  char full[1024];
  format_timer_status(full, sizeof(full), 15, 10, true, 0.25, 100, 2.5);
  size_t len = strlen(full);
  // len does not count the terminator, so a buffer of len bytes must still lose the last
  // character, and len + 1 is the first size that holds it all. Size 1 has room for the terminator
  // only.
  for (size_t size : {size_t{1}, size_t{10}, size_t{90}, len - 1, len, len + 1}) {
    SCOPED_TRACE(size);
    // Allocated at exactly size bytes, so a memory checker can notice a write one byte past the
    // end.
    std::unique_ptr<char[]> buf(new char[size]);
    format_timer_status(buf.get(), size, 15, 10, true, 0.25, 100, 2.5);
    EXPECT_LT(strlen(buf.get()), size);
    EXPECT_EQ(std::string(full).compare(0, strlen(buf.get()), buf.get()), 0);
    format_report_status(buf.get(), size, 15, 10, 0.25, 99, 100, 2.5);
    EXPECT_LT(strlen(buf.get()), size);
  }
}

TEST(StatusText, TrickleUpNotice) {
  char buf[128];
  // Nothing to announce gives an empty string and not a null pointer; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ(format_trickle_up_notice(buf, sizeof(buf), false, false), "");
  EXPECT_STREQ(format_trickle_up_notice(buf, sizeof(buf), true, false), "<have_new_trickle_up/>\n");
  EXPECT_STREQ(format_trickle_up_notice(buf, sizeof(buf), false, true), "<have_new_upload_file/>\n");
  EXPECT_STREQ(format_trickle_up_notice(buf, sizeof(buf), true, true),
               "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
}
