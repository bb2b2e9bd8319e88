// The simulator's own texts: event lines, report escaping and the init data
// it writes.
#include "tools/client_sim/sim_script.h"

#include <gtest/gtest.h>

// Checks the simulator's text functions by direct calls, without starting the simulator. Event
// lines are parsed singly, good and bad, and then as a script whose order matters; escaping is
// checked in both directions, and the init data is searched for the elements it should and should
// not hold. Most cases sit in tables whose rows are named by SCOPED_TRACE, so a failure shows
// which input caused it.
TEST(SimEvent, Lines) {
  struct ROW {
    const char* line;
    double time;
    const char* action;
    std::vector<std::string> args;
  };
  const ROW rows[] = {
      {"1.5 suspend", 1.5, "suspend", {}},
      {"  3 control <quit/> <suspend/>", 3, "control", {"<quit/> <suspend/>"}},
      {"0 raw control_in 7 <abort/>", 0, "raw", {"control_in", "7", "<abort/>"}},
      {"2 storm control_in 50 <suspend/><resume/>", 2, "storm", {"control_in", "50", "<suspend/><resume/>"}},
      {"4 upload_status result.zip -120", 4, "upload_status", {"result.zip", "-120"}},
      {"5 trickle_down a_trickle_down <msg>hi there</msg>\r\n", 5, "trickle_down",
       {"a_trickle_down", "<msg>hi there</msg>"}},
      {"6 wss 1e9", 6, "wss", {"1e9"}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    SIM_EVENT e;
    std::string error;
    ASSERT_TRUE(parse_sim_event(row.line, e, error)) << error;
    // Exact comparison works because 1.5 and the whole numbers used here have exact binary values.
    EXPECT_EQ(e.time, row.time);
    EXPECT_EQ(e.action, row.action);
    EXPECT_EQ(e.args, row.args);
  }
}

TEST(SimEvent, BadLines) {
  // The rows fail at different steps: the time, the action lookup or the argument count. In the
  // last one "suspend" stands where the time belongs.
  const char* rows[] = {"x suspend", "-1 suspend", "1 dance", "1 wss", "1 upload_status only_name", "suspend"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    SIM_EVENT e;
    std::string error;
    EXPECT_FALSE(parse_sim_event(row, e, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimEvent, ScriptSkipsCommentsAndSortsByTime) {
  std::vector<SIM_EVENT> events;
  std::string error;
  ASSERT_TRUE(parse_sim_script("# a comment\n5 quit\n\n1 suspend\n1 resume\n", events, error)) << error;
  ASSERT_EQ(events.size(), 3u);
  // Two events share time 1, so this order also shows that the sort is stable.
  EXPECT_EQ(events[0].action, "suspend");
  EXPECT_EQ(events[1].action, "resume");
  EXPECT_EQ(events[2].action, "quit");
}

TEST(SimReport, EscapingRoundTrips) {
  struct ROW {
    std::string text;
    std::string escaped;
  };
  const ROW rows[] = {
      {"plain", "plain"},
      {"a\nb\n", "a\\nb\\n"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\x01\xff", 2), "\\x01\\xff"},
      {"tab\tcr\r", "tab\\tcr\\r"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.escaped);
    // Both directions are compared with the table, not with each other, so matching mistakes in
    // the two functions cannot cancel out.
    EXPECT_EQ(escape_report_text(row.text), row.escaped);
    EXPECT_EQ(unescape_report_text(row.escaped), row.text);
  }
}

TEST(SimInitData, SettingsReplaceAppendAndDrop) {
  // One setting for each path: slot replaces a default, client_pid is dropped and vbox_window is
  // appended.
  std::string xml = build_init_data({{"slot", "3"}, {"client_pid", "@absent"}, {"vbox_window", "1"}},
                                    {{"cpu_usage_limit", "50"}});
  EXPECT_NE(xml.find("<slot>3</slot>\n"), std::string::npos);
  // The default must be gone, not merely followed by a second slot element.
  EXPECT_EQ(xml.find("<slot>0</slot>"), std::string::npos);
  EXPECT_EQ(xml.find("client_pid"), std::string::npos);
  EXPECT_NE(xml.find("<vbox_window>1</vbox_window>\n"), std::string::npos);
  EXPECT_NE(xml.find("<global_preferences>\n   <cpu_usage_limit>50</cpu_usage_limit>\n</global_preferences>\n"),
            std::string::npos);
  // The closing tag and its line feed are 16 + 1 characters, so nothing may come after them.
  EXPECT_EQ(xml.rfind("</app_init_data>\n"), xml.size() - 17);
  EXPECT_EQ(control_text("reread"), "<reread_app_info/>");
  EXPECT_EQ(control_text("dance"), "");
}
